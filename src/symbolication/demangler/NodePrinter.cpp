// Printing of globals, names and types.
#include "symbolication/demangler/NodePrinter.h"

#include <array>
#include <utility>

namespace symbolication::demangling {
namespace {

// Caps the total number of print calls in one render at 4,194,304; a node reached twice counts
// twice, so this bounds the work even when the depth stays small.
constexpr std::size_t kMaxVisits = 1U << 22;
// Bounds the recursion of printing, also for trees whose recorded height went stale.
constexpr int kMaxDepth = 1024;

bool IsKind(const Node* node, NodeKind kind) {
    return node != nullptr && node->kind == kind;
}

// Decides whether Optional sugar and metatype suffixes may follow the type bare; any kind that
// returns false is wrapped in parentheses there, e.g. a function type becomes "(...)?".
bool IsSimpleType(const Node* node) {
    switch (node->kind) {
    case NodeKind::AssociatedTypeRef:
    case NodeKind::BoundGenericClass:
    case NodeKind::BoundGenericEnum:
    case NodeKind::BoundGenericStructure:
    case NodeKind::BuiltinTypeName:
    case NodeKind::Class:
    case NodeKind::DependentGenericType:
    case NodeKind::DependentMemberType:
    case NodeKind::DependentGenericParamType:
    case NodeKind::DynamicSelf:
    case NodeKind::Enum:
    case NodeKind::ErrorType:
    case NodeKind::ExistentialMetatype:
    case NodeKind::Metatype:
    case NodeKind::MetatypeRepresentation:
    case NodeKind::Module:
    case NodeKind::Tuple:
    case NodeKind::Protocol:
    case NodeKind::ReturnType:
    case NodeKind::SILBoxType:
    case NodeKind::Structure:
    case NodeKind::TupleElementName:
    case NodeKind::Type:
    case NodeKind::TypeAlias:
    case NodeKind::TypeList:
    case NodeKind::OpaqueReturnType:
        return true;
    case NodeKind::ProtocolList:
        // A protocol composition counts as simple only when its list holds zero or one protocol,
        // since "P & Q?" would read ambiguously.
        return node->child(0) != nullptr && node->child(0)->size() <= 1;
    case NodeKind::ProtocolListWithAnyObject: {
        const Node* list = node->child(0);
        // With AnyObject, the composition is simple only when no other protocol is listed, so it
        // prints as the lone "Swift.AnyObject".
        return list != nullptr && list->child(0) != nullptr && list->child(0)->size() == 0;
    }
    default:
        return false;
    }
}

// Metatypes of these kinds print ".Protocol" instead of ".Type" in printMetatype.
bool IsExistentialType(const Node* node) {
    switch (node->kind) {
    case NodeKind::ExistentialMetatype:
    case NodeKind::ProtocolList:
    case NodeKind::ProtocolListWithClass:
    case NodeKind::ProtocolListWithAnyObject:
        return true;
    default:
        return false;
    }
}

bool IsIdentifier(const Node* node, std::string_view text) {
    return IsKind(node, NodeKind::Identifier) && node->text == text;
}

bool IsSwiftModule(const Node* node) {
    return IsKind(node, NodeKind::Module) && node->text == "Swift";
}

enum class Sugar { None, Optional, ImplicitlyUnwrappedOptional, Array, Dictionary };

// Detects the four standard-library generics that print with sugar, matching on the Swift module
// and the identifier of the unbound type; anything else yields None and prints as Name<Args>.
Sugar FindSugar(const Node* node) {
    // Single-child Type wrappers are peeled first, so sugar is still found on a type that is
    // wrapped once or several times.
    while (node->kind == NodeKind::Type && node->size() == 1) {
        node = node->child(0);
    }
    if (node->size() != 2 || (node->kind != NodeKind::BoundGenericEnum &&
                              node->kind != NodeKind::BoundGenericStructure)) {
        return Sugar::None;
    }
    // The first child wraps the unbound type, whose children are its module and its name; the
    // second child is the argument list.
    const Node* unbound = node->child(0)->child(0);
    const Node* args = node->child(1);
    if (unbound == nullptr || unbound->size() < 2 || !IsSwiftModule(unbound->child(0))) {
        return Sugar::None;
    }
    const Node* name = unbound->child(1);
    // Enums only match Optional and ImplicitlyUnwrappedOptional with one argument; a Swift enum
    // with two arguments yields None.
    if (node->kind == NodeKind::BoundGenericEnum) {
        if (args->size() != 1) {
            return Sugar::None;
        }
        if (IsIdentifier(name, "Optional")) {
            return Sugar::Optional;
        }
        return IsIdentifier(name, "ImplicitlyUnwrappedOptional")
                   ? Sugar::ImplicitlyUnwrappedOptional
                   : Sugar::None;
    }
    // Structures match Array with exactly one argument or Dictionary with exactly two, e.g.
    // Swift.Dictionary with arguments K and V yields Dictionary and prints "[K : V]".
    if (IsIdentifier(name, "Array") && args->size() == 1) {
        return Sugar::Array;
    }
    return IsIdentifier(name, "Dictionary") && args->size() == 2 ? Sugar::Dictionary : Sugar::None;
}

// Wraps the text in double quotes and escapes backslash, quote, tab, newline, carriage return and
// NUL by name; every other control byte and 0x7F becomes two uppercase hex digits, e.g. 0x1F gives
// "\x1F", and all other bytes pass through unchanged.
std::string QuotedString(std::string_view value) {
    static constexpr std::string_view kHex = "0123456789ABCDEF";
    std::string out = "\"";
    for (char ch : value) {
        // Casting to unsigned char keeps bytes of 0x80 and above from comparing as negative
        // against 0x20.
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += "\\x";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

} // namespace

// Each render starts from empty output and cleared failure and visit state; any failure during the
// walk, including output overflow, turns the whole result into nullopt, never a partial string.
std::optional<std::string> NodePrinter::render(Node* root) {
    out_.clear();
    failed_ = false;
    visits_ = 0;
    print(root);
    if (failed_) {
        return std::nullopt;
    }
    // Moving hands the buffer to the caller; the next render clears it before use.
    return std::move(out_);
}

// Appends all of the text or none of it: a piece that would push the output past maxOutput_ fails
// the render instead of truncating, and once failed_ is set every later emit is ignored.
void NodePrinter::emit(std::string_view text) {
    if (failed_) {
        return;
    }
    if (out_.size() + text.size() > maxOutput_) {
        fail();
        return;
    }
    out_.append(text);
}

void NodePrinter::printChildren(Node* node, std::string_view separator) {
    // Stops at the first failure so that a broken child does not make the remaining siblings get
    // walked for nothing.
    for (std::size_t i = 0; i < node->size() && !failed_; ++i) {
        if (i > 0) {
            emit(separator);
        }
        print(node->child(i));
    }
}

void NodePrinter::printPrefixed(std::string_view prefix, Node* child) {
    emit(prefix);
    print(child);
}

// The single entry point for every node: a null node, an earlier failure, the visit cap or the
// depth cap each end the render. Handlers are tried in a fixed order and the first that claims the
// kind prints it, so a kind listed in two handlers only ever reaches the earlier one. The returned
// postfix node is whatever printEntityKind leaves in it; the other handlers never set it.
Node* NodePrinter::print(Node* node, bool asPrefixContext) {
    if (node == nullptr || failed_ || ++visits_ > kMaxVisits || depth_ >= kMaxDepth) {
        fail();
        return nullptr;
    }
    // Depth is raised around dispatch and lowered afterwards, so it tracks the current nesting
    // even though it is not reset by render.
    ++depth_;
    Node* postfix = nullptr;
    if (!printEntityKind(node, asPrefixContext, postfix) && !printGlobalKind(node) &&
        !printDescriptorKind(node) && !printWitnessKind(node) && !printNameKind(node) &&
        !printTypeKind(node) && !printModifierKind(node) && !printGenericKind(node) &&
        !printImplKind(node) && !printNewerSchemeKind(node)) {
        fail(); // list markers and the like never stand on their own in a valid name
    }
    --depth_;
    return postfix;
}

// Attribute kinds print only their prefix text with a trailing space; the entity they qualify is a
// sibling under Global, so it follows in printChildren.
bool NodePrinter::printGlobalKind(Node* node) {
    switch (node->kind) {
    case NodeKind::Global:
        printChildren(node);
        return true;
    case NodeKind::Suffix:
        emit(" with unmangled suffix ");
        emit(QuotedString(node->text));
        return true;
    case NodeKind::ObjCAttribute:
        emit("@objc ");
        return true;
    case NodeKind::NonObjCAttribute:
        emit("@nonobjc ");
        return true;
    case NodeKind::DynamicAttribute:
        emit("dynamic ");
        return true;
    case NodeKind::DirectMethodReferenceAttribute:
        emit("super ");
        return true;
    case NodeKind::VTableAttribute:
        emit("override ");
        return true;
    case NodeKind::GenericSpecialization:
        printSpecializationPrefix(node, "generic specialization");
        return true;
    case NodeKind::GenericSpecializationNotReAbstracted:
        printSpecializationPrefix(node, "generic not re-abstracted specialization");
        return true;
    case NodeKind::FunctionSignatureSpecialization:
        printSpecializationPrefix(node, "function signature specialization");
        return true;
    case NodeKind::GenericSpecializationParam:
        // Prints the substituted type followed by its conformances, e.g. "T with P and Q" for
        // three children.
        print(node->child(0));
        for (std::size_t i = 1; i < node->size(); ++i) {
            emit(i == 1 ? " with " : " and ");
            print(node->child(i));
        }
        return true;
    case NodeKind::SpecializationIsFragile:
        emit("serialized");
        return true;
    case NodeKind::SpecializationPassID:
        // The pass number is kept in the index field, not in the text.
        emitNumber(node->index);
        return true;
    case NodeKind::FunctionSignatureSpecializationParam:
        printFunctionSignatureParams(node);
        return true;
    case NodeKind::FunctionSignatureSpecializationParamKind:
        printParamKind(node);
        return true;
    case NodeKind::FunctionSignatureSpecializationParamPayload:
        printPayload(node);
        return true;
    case NodeKind::TypeMangling:
        print(node->child(0));
        return true;
    default:
        return false;
    }
}

// Each entry prints its prefix and then the node's first child; kinds not in the table fall
// through to the next handler.
bool NodePrinter::printDescriptorKind(Node* node) {
    static constexpr std::array<std::pair<NodeKind, std::string_view>, 39> kPrefixes{{
        {NodeKind::TypeMetadata, "type metadata for "},
        {NodeKind::GenericTypeMetadataPattern, "generic type metadata pattern for "},
        {NodeKind::TypeMetadataAccessFunction, "type metadata accessor for "},
        {NodeKind::TypeMetadataLazyCache, "type metadata lazy cache variable for "},
        {NodeKind::Metaclass, "metaclass for "},
        {NodeKind::NominalTypeDescriptor, "nominal type descriptor for "},
        {NodeKind::FullTypeMetadata, "full type metadata for "},
        {NodeKind::ProtocolDescriptor, "protocol descriptor for "},
        {NodeKind::ValueWitnessTable, "value witness table for "},
        {NodeKind::ProtocolWitnessTable, "protocol witness table for "},
        {NodeKind::GenericProtocolWitnessTable, "generic protocol witness table for "},
        {NodeKind::GenericProtocolWitnessTableInstantiationFunction,
         "instantiation function for generic protocol witness table for "},
        {NodeKind::ProtocolWitnessTableAccessor, "protocol witness table accessor for "},
        {NodeKind::Static, "static "},
        {NodeKind::ReflectionMetadataAssocTypeDescriptor,
         "reflection metadata associated type descriptor "},
        {NodeKind::ReflectionMetadataBuiltinDescriptor, "reflection metadata builtin descriptor "},
        {NodeKind::ReflectionMetadataFieldDescriptor, "reflection metadata field descriptor "},
        {NodeKind::ReflectionMetadataSuperclassDescriptor,
         "reflection metadata superclass descriptor "},
        {NodeKind::ProtocolConformanceDescriptor, "protocol conformance descriptor for "},
        {NodeKind::ClassMetadataBaseOffset, "class metadata base offset for "},
        {NodeKind::MethodLookupFunction, "method lookup function for "},
        {NodeKind::PropertyDescriptor, "property descriptor for "},
        {NodeKind::ProtocolWitnessTablePattern, "protocol witness table pattern for "},
        {NodeKind::ResilientProtocolWitnessTable, "resilient protocol witness table for "},
        {NodeKind::EnumCase, "enum case for "},
        {NodeKind::CurryThunk, "curry thunk of "},
        {NodeKind::DispatchThunk, "dispatch thunk of "},
        {NodeKind::MethodDescriptor, "method descriptor for "},
        {NodeKind::OutlinedCopy, "outlined copy of "},
        {NodeKind::OutlinedConsume, "outlined consume of "},
        {NodeKind::OutlinedRetain, "outlined retain of "},
        {NodeKind::OutlinedRelease, "outlined release of "},
        {NodeKind::OutlinedInitializeWithTake, "outlined init with take of "},
        {NodeKind::OutlinedInitializeWithCopy, "outlined init with copy of "},
        {NodeKind::OutlinedAssignWithTake, "outlined assign with take of "},
        {NodeKind::OutlinedAssignWithCopy, "outlined assign with copy of "},
        {NodeKind::OutlinedDestroy, "outlined destroy of "},
    }};
    // A linear scan: the first entry whose kind matches wins.
    for (const auto& [kind, prefix] : kPrefixes) {
        if (node->kind == kind) {
            printPrefixed(prefix, node->child(0));
            return true;
        }
    }
    return false;
}

bool NodePrinter::printWitnessKind(Node* node) {
    switch (node->kind) {
    case NodeKind::PartialApplyForwarder:
    case NodeKind::PartialApplyObjCForwarder:
        emit(node->kind == NodeKind::PartialApplyForwarder ? "partial apply forwarder"
                                                           : "partial apply ObjC forwarder");
        // With no children the forwarder prints just its name, without " for ".
        if (node->size() > 0) {
            emit(" for ");
            printChildren(node);
        }
        return true;
    case NodeKind::ValueWitness:
        emit(node->text);
        printPrefixed(" value witness for ", node->child(0));
        return true;
    case NodeKind::FieldOffset:
        // The first child, such as a Directness node, prints first; Directness supplies its own
        // trailing space, so the result reads "<directness> field offset for <entity>".
        print(node->child(0));
        printPrefixed("field offset for ", node->child(1));
        return true;
    case NodeKind::Directness:
        emit(node->text);
        emit(' ');
        return true;
    case NodeKind::LazyProtocolWitnessTableAccessor:
    case NodeKind::LazyProtocolWitnessTableCacheVariable:
        emit(node->kind == NodeKind::LazyProtocolWitnessTableAccessor
                 ? "lazy protocol witness table accessor for type "
                 : "lazy protocol witness table cache variable for type ");
        print(node->child(0));
        printPrefixed(" and conformance ", node->child(1));
        return true;
    case NodeKind::AssociatedTypeMetadataAccessor:
        // The mangled order is context first, associated type second, so the children print in
        // reverse.
        printPrefixed("associated type metadata accessor for ", node->child(1));
        printPrefixed(" in ", node->child(0));
        return true;
    case NodeKind::AssociatedTypeWitnessTableAccessor:
        // Child 1 is the associated type, child 2 the protocol after " : ", and child 0 the
        // context after " in ".
        printPrefixed("associated type witness table accessor for ", node->child(1));
        printPrefixed(" : ", node->child(2));
        printPrefixed(" in ", node->child(0));
        return true;
    case NodeKind::ProtocolConformance:
        // Prints as "<type> : <protocol> in <module>" from children 0, 1 and 2.
        print(node->child(0));
        printPrefixed(" : ", node->child(1));
        printPrefixed(" in ", node->child(2));
        return true;
    case NodeKind::ProtocolWitness:
        // The witnessed entity is child 1 and the conformance child 0, so they print in reverse
        // order.
        printPrefixed("protocol witness for ", node->child(1));
        printPrefixed(" in conformance ", node->child(0));
        return true;
    case NodeKind::ReabstractionThunk:
    case NodeKind::ReabstractionThunkHelper: {
        emit(node->kind == NodeKind::ReabstractionThunkHelper ? "reabstraction thunk helper "
                                                              : "reabstraction thunk ");
        std::size_t first = 0;
        // A three-child thunk carries an extra leading node, printed before "from"; the two type
        // children then shift by one, e.g. "from" uses child 2 and "to" uses child 1.
        if (node->size() == 3) {
            print(node->child(0));
            emit(' ');
            first = 1;
        }
        // The mangling lists the thunk's own type first, the type it converts from second.
        printPrefixed("from ", node->child(first + 1));
        printPrefixed(" to ", node->child(first));
        return true;
    }
    default:
        return false;
    }
}

// Leaf name kinds emit their stored text as is; composite names recurse into their children.
bool NodePrinter::printNameKind(Node* node) {
    switch (node->kind) {
    case NodeKind::Module:
    case NodeKind::Identifier:
    case NodeKind::BuiltinTypeName:
    case NodeKind::MetatypeRepresentation:
        emit(node->text);
        return true;
    case NodeKind::PrefixOperator:
    case NodeKind::PostfixOperator:
    case NodeKind::InfixOperator:
        emit(node->text);
        // The operator text is followed by its fixity word, e.g. "+ infix".
        emit(node->kind == NodeKind::PrefixOperator    ? " prefix"
             : node->kind == NodeKind::PostfixOperator ? " postfix"
                                                       : " infix");
        return true;
    case NodeKind::LocalDeclName:
        // Child 1 is the name and child 0 the zero-based discriminator, shown one-based, so index
        // 0 prints as "name #1".
        print(node->child(1));
        emit(" #");
        if (node->child(0) != nullptr) {
            emitNumber(node->child(0)->index + 1);
        }
        return true;
    case NodeKind::PrivateDeclName:
        // Two children print "(name in discriminator)", one prints "(in discriminator)", and none
        // prints nothing and still counts as printed.
        if (node->size() > 1) {
            emit('(');
            print(node->child(1));
            emit(" in ");
            emit(node->child(0)->text);
            emit(')');
        } else if (node->size() == 1) {
            emit("(in ");
            emit(node->child(0)->text);
            emit(')');
        }
        return true;
    case NodeKind::Index:
    case NodeKind::Number:
        emitNumber(node->index);
        return true;
    case NodeKind::Extension:
        emit("(extension in ");
        // The extended module or type prints with asPrefixContext set; a third child, when
        // present, follows the extended type directly.
        print(node->child(0), true);
        emit("):");
        print(node->child(1));
        if (node->size() == 3) {
            print(node->child(2));
        }
        return true;
    default:
        return false;
    }
}

bool NodePrinter::printTypeKind(Node* node) {
    switch (node->kind) {
    case NodeKind::Type:
        // A Type node is a transparent wrapper: only its first child prints.
        print(node->child(0));
        return true;
    case NodeKind::FunctionType:
    case NodeKind::UncurriedFunctionType:
    case NodeKind::NoEscapeFunctionType:
        // Plain function types pass no label list, so their parameters print without labels.
        printFunctionType(nullptr, node);
        return true;
    case NodeKind::AutoClosureType:
        emit("@autoclosure ");
        printFunctionType(nullptr, node);
        return true;
    case NodeKind::EscapingAutoClosureType:
        emit("@escaping @autoclosure ");
        printFunctionType(nullptr, node);
        return true;
    case NodeKind::ThinFunctionType:
        emit("@convention(thin) ");
        printFunctionType(nullptr, node);
        return true;
    case NodeKind::CFunctionPointer:
        emit("@convention(c) ");
        printFunctionType(nullptr, node);
        return true;
    case NodeKind::ObjCBlock:
        emit("@convention(block) ");
        printFunctionType(nullptr, node);
        return true;
    case NodeKind::ArgumentTuple:
        printFunctionParameters(nullptr, node);
        return true;
    case NodeKind::ReturnType:
        // The arrow is emitted here, so a function type's second child must be a ReturnType for
        // the arrow to appear.
        emit(" -> ");
        printChildren(node);
        return true;
    case NodeKind::ThrowsAnnotation:
        // Reached only when a throws node prints on its own; printFunctionType consumes the
        // annotation itself and emits " throws" without the trailing space.
        emit(" throws ");
        return true;
    case NodeKind::Tuple:
        emit('(');
        printChildren(node, ", ");
        emit(')');
        return true;
    case NodeKind::TupleElement:
        printTupleElement(node);
        return true;
    case NodeKind::TupleElementName:
        emit(node->text);
        emit(": ");
        return true;
    case NodeKind::VariadicMarker:
        emit("...");
        return true;
    case NodeKind::BoundGenericClass:
    case NodeKind::BoundGenericStructure:
    case NodeKind::BoundGenericEnum:
    case NodeKind::BoundGenericProtocol:
    case NodeKind::BoundGenericTypeAlias:
        printBoundGeneric(node);
        return true;
    case NodeKind::TypeList:
        printChildren(node);
        return true;
    default:
        return false;
    }
}

// Ownership and reference-storage modifiers print as a prefix of their first child; other kinds go
// through the switch below.
bool NodePrinter::printModifierKind(Node* node) {
    static constexpr std::array<std::pair<NodeKind, std::string_view>, 7> kPrefixes{{
        {NodeKind::Shared, "__shared "},
        {NodeKind::Owned, "__owned "},
        {NodeKind::InOut, "inout "},
        {NodeKind::Weak, "weak "},
        {NodeKind::Unowned, "unowned "},
        {NodeKind::Unmanaged, "unowned(unsafe) "},
        {NodeKind::SILBoxType, "@box "},
    }};
    for (const auto& [kind, prefix] : kPrefixes) {
        if (node->kind == kind) {
            printPrefixed(prefix, node->child(0));
            return true;
        }
    }
    switch (node->kind) {
    case NodeKind::DynamicSelf:
        emit("Self");
        return true;
    case NodeKind::ErrorType:
        emit("<ERROR TYPE>");
        return true;
    case NodeKind::OpaqueReturnType:
        emit("some");
        return true;
    case NodeKind::Metatype:
    case NodeKind::ExistentialMetatype:
        printMetatype(node, node->kind == NodeKind::ExistentialMetatype);
        return true;
    case NodeKind::ProtocolList:
        // An empty protocol list prints as "Any"; a missing list prints nothing and is still
        // treated as handled.
        if (node->child(0) != nullptr && node->child(0)->size() == 0) {
            emit("Any");
        } else if (node->child(0) != nullptr) {
            printChildren(node->child(0), " & ");
        }
        return true;
    case NodeKind::ProtocolListWithClass:
        // Child 1 is the class, printed first, followed by the protocols of child 0's list, e.g.
        // "C & P & Q".
        print(node->child(1));
        emit(" & ");
        if (Node* list = node->child(0); list != nullptr && list->child(0) != nullptr) {
            printChildren(list->child(0), " & ");
        }
        return true;
    case NodeKind::ProtocolListWithAnyObject:
        if (Node* list = node->child(0);
            list != nullptr && list->child(0) != nullptr && list->child(0)->size() > 0) {
            printChildren(list->child(0), " & ");
            emit(" & ");
        }
        emit("Swift.AnyObject");
        return true;
    case NodeKind::AssociatedTypeRef:
        print(node->child(0));
        emit('.');
        print(node->child(1));
        return true;
    default:
        return false;
    }
}

bool NodePrinter::printNewerSchemeKind(Node* node) {
    switch (node->kind) {
    case NodeKind::LabelList:
        // Claiming the kind keeps print from failing on it, although it emits nothing.
        return true; // printed with the function type it labels
    case NodeKind::RelatedEntityDeclName:
        emit("related decl '");
        emit(node->text);
        printPrefixed("' for ", node->child(0));
        return true;
    case NodeKind::ImplEscaping:
        emit("@escaping");
        return true;
    case NodeKind::AssocTypePath:
        printChildren(node, ".");
        return true;
    case NodeKind::SILBoxTypeWithLayout:
        printSILBoxType(node);
        return true;
    case NodeKind::SILBoxLayout:
        emit('{');
        // Fields are opened by a space and separated by commas, e.g. two fields give "{ var A, let
        // B }".
        for (std::size_t i = 0; i < node->size(); ++i) {
            emit(i > 0 ? ", " : " ");
            print(node->child(i));
        }
        emit(" }");
        return true;
    case NodeKind::SILBoxMutableField:
    case NodeKind::SILBoxImmutableField:
        printPrefixed(node->kind == NodeKind::SILBoxMutableField ? "var " : "let ", node->child(0));
        return true;
    case NodeKind::MergedFunction:
        emit("merged ");
        return true;
    case NodeKind::OutlinedVariable:
    case NodeKind::OutlinedReadOnlyObject:
        // Outlined and merged kinds print as a prefix ending in "of " or a space, so the entity
        // that follows under Global reads on directly.
        emit(node->kind == NodeKind::OutlinedVariable ? "outlined variable #"
                                                      : "outlined read-only object #");
        emitNumber(node->index);
        emit(" of ");
        return true;
    case NodeKind::OutlinedBridgedMethod:
        emit("outlined bridged method (");
        emit(node->text);
        emit(") of ");
        return true;
    case NodeKind::VTableThunk:
        // Child 1 is the thunk target's signature and child 0 the entity dispatched to, printed in
        // that order.
        printPrefixed("vtable thunk for ", node->child(1));
        printPrefixed(" dispatching to ", node->child(0));
        return true;
    default:
        return false;
    }
}

void NodePrinter::printSILBoxType(Node* box) {
    // Only one or three children are valid; a three-child box prints child 1 first, then the
    // layout, then the generic arguments from child 2 in angle brackets.
    if (box->size() != 1 && box->size() != 3) {
        fail();
        return;
    }
    if (box->size() == 3) {
        print(box->child(1));
        emit(' ');
    }
    print(box->child(0));
    if (box->size() == 3) {
        emit(" <");
        printChildren(box->child(2), ", ");
        emit('>');
    }
}

bool NodePrinter::printImplKind(Node* node) {
    switch (node->kind) {
    case NodeKind::ImplFunctionType:
        printImplFunctionType(node);
        return true;
    case NodeKind::ImplConvention:
    case NodeKind::ImplFunctionAttribute:
        emit(node->text);
        return true;
    case NodeKind::ImplParameter:
    case NodeKind::ImplResult:
        printChildren(node, " ");
        return true;
    case NodeKind::ImplErrorResult:
        emit("@error ");
        printChildren(node, " ");
        return true;
    default:
        return false;
    }
}

// ---- types ----

void NodePrinter::printFunctionType(Node* labels, Node* function) {
    // Accepts two or three children; when the first is a throws annotation the parameters and
    // result shift up by one, otherwise a third child is never printed.
    if (function->size() < 2 || function->size() > 3) {
        fail();
        return;
    }
    std::size_t start = 0;
    bool throws = false;
    if (function->child(0)->kind == NodeKind::ThrowsAnnotation) {
        start = 1;
        throws = true;
    }
    printFunctionParameters(labels, function->child(start));
    if (throws) {
        emit(" throws");
    }
    print(function->child(start + 1));
}

// Labels come either from the parameter tuple itself or from a separate label list.
void NodePrinter::printFunctionParameters(Node* labels, Node* argumentTuple) {
    // The expected shape is ArgumentTuple -> Type -> either a Tuple of elements or one bare type;
    // any other shape fails the render.
    Node* parameters = argumentTuple->child(0);
    if (argumentTuple->kind != NodeKind::ArgumentTuple || parameters == nullptr ||
        parameters->kind != NodeKind::Type || parameters->size() == 0) {
        fail();
        return;
    }
    parameters = parameters->child(0);
    if (parameters->kind != NodeKind::Tuple) {
        // A single unnamed parameter.
        emit('(');
        print(parameters);
        emit(')');
        return;
    }
    bool hasLabels = labels != nullptr && labels->size() > 0;
    // A non-empty label list must cover every tuple element, otherwise the render fails; an empty
    // or absent list prints no labels at all.
    if (hasLabels && labels->size() < parameters->size()) {
        fail();
        return;
    }
    emit('(');
    for (std::size_t i = 0; i < parameters->size() && !failed_; ++i) {
        if (i > 0) {
            emit(", ");
        }
        if (hasLabels) {
            Node* label = labels->child(i);
            // Labels that are not identifiers print as "_", e.g. labels x and a non-identifier
            // over two Int elements give "(x: Int, _: Int)".
            emit(label->kind == NodeKind::Identifier ? std::string_view(label->text) : "_");
            emit(": ");
        }
        print(parameters->child(i));
    }
    emit(')');
}

void NodePrinter::printTupleElement(Node* element) {
    // Children are looked up by kind, not by position, so the output is always label, then type,
    // then "...", e.g. "xs: Int...".
    if (Node* label = element->firstChildOfKind(NodeKind::TupleElementName)) {
        emit(label->text);
        emit(": ");
    }
    print(element->firstChildOfKind(NodeKind::Type));
    if (element->firstChildOfKind(NodeKind::VariadicMarker) != nullptr) {
        emit("...");
    }
}

void NodePrinter::printBoundGeneric(Node* node) {
    // Fewer than two children print nothing and do not fail the render.
    if (node->size() < 2) {
        return;
    }
    // Classes and nodes with extra children never take sugar and print as Name<Args>.
    if (node->size() != 2 || node->kind == NodeKind::BoundGenericClass) {
        printBoundGenericNoSugar(node);
        return;
    }
    Sugar sugar = FindSugar(node);
    Node* args = node->child(1);
    switch (sugar) {
    case Sugar::None:
        printBoundGenericNoSugar(node);
        return;
    case Sugar::Optional:
    case Sugar::ImplicitlyUnwrappedOptional: {
        Node* type = args->child(0);
        // Non-simple payloads get parentheses so the "?" or "!" binds to the whole type, e.g. "(P
        // & Q)?".
        bool parens = !IsSimpleType(type);
        emit(parens ? "(" : "");
        print(type);
        emit(parens ? ")" : "");
        emit(sugar == Sugar::Optional ? '?' : '!');
        return;
    }
    case Sugar::Array:
        emit('[');
        print(args->child(0));
        emit(']');
        return;
    case Sugar::Dictionary:
        emit('[');
        print(args->child(0));
        emit(" : ");
        print(args->child(1));
        emit(']');
        return;
    }
}

void NodePrinter::printBoundGenericNoSugar(Node* node) {
    // Child 0 is the unbound type and child 1 the argument list, printed comma-separated in angle
    // brackets.
    print(node->child(0));
    emit('<');
    printChildren(node->child(1), ", ");
    emit('>');
}

void NodePrinter::printMetatype(Node* node, bool existential) {
    std::size_t index = 0;
    // A two-child metatype carries a leading representation, printed before the type and followed
    // by a space.
    if (node->size() == 2) {
        print(node->child(0));
        emit(' ');
        index = 1;
    }
    Node* type = node->child(index);
    // Existential metatypes append ".Type" directly to their child.
    if (existential) {
        print(type);
        emit(".Type");
        return;
    }
    if (type == nullptr || type->child(0) == nullptr) {
        fail();
        return;
    }
    // A plain metatype unwraps one level under its Type child; the inner type decides the
    // parentheses and the suffix, e.g. a two-protocol list gives "(P & Q).Protocol" and a struct
    // gives "S.Type".
    type = type->child(0);
    bool parens = !IsSimpleType(type);
    emit(parens ? "(" : "");
    print(type);
    emit(parens ? ")" : "");
    emit(IsExistentialType(type) ? ".Protocol" : ".Type");
}

void NodePrinter::printImplFunctionType(Node* function) {
    // States only move forward; each step emits the text that closes the previous section, so
    // jumping from Attributes straight to Results emits both "(" and ") -> (".
    enum State { Attributes, Inputs, Results };
    State state = Attributes;
    auto transitionTo = [&](State next) {
        for (; state < next; state = static_cast<State>(state + 1)) {
            // Leaving Attributes opens the parameter list, and leaving Inputs closes it and opens
            // the result list.
            emit(state == Attributes ? "(" : ") -> (");
        }
    };
    for (Node* child : function->children) {
        if (child->kind == NodeKind::ImplParameter) {
            // The comma goes before every parameter except the first, because the state only
            // becomes Inputs once the first parameter has been reached.
            if (state == Inputs) {
                emit(", ");
            }
            transitionTo(Inputs);
            print(child);
        } else if (child->kind == NodeKind::ImplResult ||
                   child->kind == NodeKind::ImplErrorResult) {
            if (state == Results) {
                emit(", ");
            }
            transitionTo(Results);
            print(child);
        } else {
            // Any other child, such as a convention or attribute, prints followed by a space, e.g.
            // "@callee_guaranteed (p) -> (r)".
            print(child);
            emit(' ');
        }
    }
    // Closes any sections still open, so a type with neither parameters nor results still prints
    // "() -> ()".
    transitionTo(Results);
    emit(')');
}

} // namespace symbolication::demangling
