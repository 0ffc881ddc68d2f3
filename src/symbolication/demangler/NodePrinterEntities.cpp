// Printing of entities, generic signatures and specialisations.
#include "symbolication/demangler/NodePrinter.h"

#include "symbolication/demangler/Demangle.h"

#include <array>
#include <utility>

namespace symbolication::demangling {
namespace {

// Malformed names can claim absurd parameter counts; only this many are listed.
constexpr std::uint32_t kMaxListedGenericParams = 128;

// Only a plain Class node counts. A null child yields false, so the non-class spelling ("init" or
// "deinit") is chosen.
bool IsClassType(const Node* node) {
    return node != nullptr && node->kind == NodeKind::Class;
}

// Reads the discriminator from the second child and sign-extends its low 32 bits, so a stored
// value with bit 31 set turns negative. A missing child gives -1, which printEntityName treats as
// no index.
std::int64_t ClosureIndex(const Node* node) {
    const Node* index = node->child(1);
    return index == nullptr ? -1
                            : static_cast<std::int64_t>(static_cast<std::int32_t>(index->index));
}

// Lists the kinds that printEntityType treats as function types for the "name(args) -> result"
// style. The labelled path also admits AutoClosureType, but this predicate does not.
bool IsFunctionLike(const Node* type) {
    switch (type->kind) {
    case NodeKind::FunctionType:
    case NodeKind::NoEscapeFunctionType:
    case NodeKind::UncurriedFunctionType:
    case NodeKind::CFunctionPointer:
    case NodeKind::ThinFunctionType:
        return true;
    default:
        return false;
    }
}

// Looks through any chain of Type wrappers first. A null at the end still asks for a space. Plain
// and uncurried function types and generic-signature-prefixed types return false, so the caller
// writes them directly after the name.
bool NeedSpaceBeforeType(const Node* type) {
    while (type != nullptr && type->kind == NodeKind::Type) {
        type = type->child(0);
    }
    if (type == nullptr) {
        return true;
    }
    switch (type->kind) {
    case NodeKind::FunctionType:
    case NodeKind::UncurriedFunctionType:
    case NodeKind::DependentGenericType:
        return false;
    default:
        return true;
    }
}

// Parameters are named A, B, ..., Z, AB, BB, ...; deeper levels carry their depth.
std::string GenericParameterName(std::uint64_t depth, std::uint64_t index) {
    // Letters are produced least significant first. Index 27 gives 'B', then 27/26 = 1 gives
    // another 'B', so "BB". Index 26 gives "AB". The do-while makes index 0 give "A", and depth 1
    // with index 0 gives "A1".
    std::string name;
    do {
        name.push_back(static_cast<char>('A' + index % 26));
        index /= 26;
    } while (index != 0);
    if (depth != 0) {
        name += std::to_string(depth);
    }
    return name;
}

// Pairs an accessor node kind with the word printed after its storage's name.
struct AccessorName {
    NodeKind kind;
    std::string_view name;
};

// Searched linearly by printAccessor, and Getter and GlobalGetter share the same word. A kind
// absent here is not treated as an accessor, so printEntityKind returns false for it.
constexpr std::array<AccessorName, 14> kAccessors{{
    {NodeKind::Getter, "getter"},
    {NodeKind::Setter, "setter"},
    {NodeKind::GlobalGetter, "getter"},
    {NodeKind::MaterializeForSet, "materializeForSet"},
    {NodeKind::WillSet, "willset"},
    {NodeKind::DidSet, "didset"},
    {NodeKind::OwningAddressor, "owningAddressor"},
    {NodeKind::OwningMutableAddressor, "owningMutableAddressor"},
    {NodeKind::NativeOwningAddressor, "nativeOwningAddressor"},
    {NodeKind::NativeOwningMutableAddressor, "nativeOwningMutableAddressor"},
    {NodeKind::NativePinningAddressor, "nativePinningAddressor"},
    {NodeKind::NativePinningMutableAddressor, "nativePinningMutableAddressor"},
    {NodeKind::UnsafeAddressor, "unsafeAddressor"},
    {NodeKind::UnsafeMutableAddressor, "unsafeMutableAddressor"},
}};

} // namespace

// Maps each entity kind to how printEntity treats it: whether a type follows and in which style,
// whether child(1) is a name, and any fixed word or index. Returns false only when neither this
// switch nor the accessor table knows the kind. postfix receives any context still to be printed
// after the caller's name.
bool NodePrinter::printEntityKind(Node* node, bool asPrefixContext, Node*& postfix) {
    using TP = TypePrinting;
    switch (node->kind) {
    case NodeKind::Class:
    case NodeKind::Structure:
    case NodeKind::Enum:
    case NodeKind::Protocol:
    case NodeKind::TypeAlias:
        postfix = printEntity(node, asPrefixContext, TP::NoType, true);
        return true;
    case NodeKind::Function:
        postfix = printEntity(node, asPrefixContext, TP::FunctionStyle, true);
        return true;
    case NodeKind::Variable:
        postfix = printEntity(node, asPrefixContext, TP::WithColon, true);
        return true;
    case NodeKind::Subscript:
        // Subscripts have no name child. The word "subscript" replaces it, and the index type
        // follows in function style.
        postfix = printEntity(node, asPrefixContext, TP::FunctionStyle, false, {}, -1, "subscript");
        return true;
    case NodeKind::ExplicitClosure:
    case NodeKind::ImplicitClosure:
        // Both closure words contain a space, so printEntity treats them as multi-word. It prints
        // the context afterwards, as in "closure #1 in " followed by the context. Index 0 becomes
        // #1.
        postfix = printEntity(node, asPrefixContext, TP::FunctionStyle, false,
                              node->kind == NodeKind::ExplicitClosure ? "closure #"
                                                                      : "implicit closure #",
                              ClosureIndex(node) + 1);
        return true;
    case NodeKind::Initializer:
        postfix = printEntity(node, asPrefixContext, TP::NoType, false,
                              "variable initialization expression");
        return true;
    case NodeKind::DefaultArgumentInitializer:
        // The discriminator is used unshifted here, so index 0 prints as "default argument 0". The
        // trailing space in the word makes it multi-word, and the context follows after " of ".
        postfix = printEntity(node, asPrefixContext, TP::NoType, false, "default argument ",
                              ClosureIndex(node));
        return true;
    case NodeKind::Allocator:
        // The class check looks at the context, child(0), not at the allocator itself.
        postfix = printEntity(node, asPrefixContext, TP::FunctionStyle, false,
                              IsClassType(node->child(0)) ? "__allocating_init" : "init");
        return true;
    case NodeKind::Constructor:
        // With more than two children, child(1) is printed as a name and joined to "init" with
        // '.'. With two, only "init" and the type follow the context.
        postfix = printEntity(node, asPrefixContext, TP::FunctionStyle, node->size() > 2, "init");
        return true;
    case NodeKind::Destructor:
        postfix = printEntity(node, asPrefixContext, TP::NoType, false, "deinit");
        return true;
    case NodeKind::Deallocator:
        postfix = printEntity(node, asPrefixContext, TP::NoType, false,
                              IsClassType(node->child(0)) ? "__deallocating_deinit" : "deinit");
        return true;
    case NodeKind::IVarInitializer:
        postfix = printEntity(node, asPrefixContext, TP::NoType, false, "__ivar_initializer");
        return true;
    case NodeKind::IVarDestroyer:
        postfix = printEntity(node, asPrefixContext, TP::NoType, false, "__ivar_destroyer");
        return true;
    default:
        return printAccessor(node, asPrefixContext, postfix);
    }
}

// On a match, the accessor's storage, child(0), is printed with the accessor word appended, for
// example "Mod.x.getter : Int" for a getter of variable x. The word has no space, so the context
// stays in front.
bool NodePrinter::printAccessor(Node* node, bool asPrefixContext, Node*& postfix) {
    for (const auto& accessor : kAccessors) {
        if (node->kind == accessor.kind) {
            postfix = printAbstractStorage(node->child(0), asPrefixContext, accessor.name);
            return true;
        }
    }
    return false;
}

// A subscript storage has no name child, so "subscript" stands in for it, while a variable prints
// its own name. Both use the colon style, with the storage's type after " : ".
Node* NodePrinter::printAbstractStorage(Node* storage, bool asPrefixContext,
                                        std::string_view extraName) {
    if (storage == nullptr) {
        fail();
        return nullptr;
    }
    if (storage->kind == NodeKind::Subscript) {
        return printEntity(storage, asPrefixContext, TypePrinting::WithColon, false, extraName, -1,
                           "subscript");
    }
    return printEntity(storage, asPrefixContext, TypePrinting::WithColon, true, extraName);
}

// The context goes before the name ("Module.Type.name") unless the name reads as several
// words ("closure #1", "foo #2"), in which case it follows ("... in context").
Node* NodePrinter::printEntity(Node* entity, bool asPrefixContext, TypePrinting typePrinting,
                               bool hasName, std::string_view extraName, std::int64_t extraIndex,
                               std::string_view overwriteName) {
    // Child 0 is the context; child 1 must exist whenever the kind carries a name, otherwise
    // output is marked failed.
    Node* context = entity->child(0);
    if (context == nullptr || (hasName && entity->child(1) == nullptr)) {
        fail();
        return nullptr;
    }
    // A space in the fixed word, or a local declaration name, switches to the layout where the
    // context follows the name.
    bool multiWordName = extraName.find(' ') != std::string_view::npos;
    if (hasName && entity->child(1)->kind == NodeKind::LocalDeclName) {
        multiWordName = true;
    }
    // In prefix position, an entity that would print a type or a multi-word name cannot sit before
    // a dot. Nothing is printed; the entity itself is handed back for the caller to print after
    // its own name.
    if (asPrefixContext && (typePrinting != TypePrinting::NoType || multiWordName)) {
        return entity;
    }
    Node* postfixContext = nullptr;
    if (multiWordName) {
        postfixContext = context;
    } else {
        // The dot is written only if the context actually produced text, so a context printing
        // nothing leaves no leading dot.
        std::size_t before = out_.size();
        // Printing the context as a prefix may itself hand back a deferred entity, which then
        // becomes this entity's postfix context.
        postfixContext = print(context, true);
        if (out_.size() != before) {
            emit('.');
        }
    }
    printEntityName(entity, hasName, extraName, extraIndex, multiWordName, overwriteName);
    if (typePrinting != TypePrinting::NoType) {
        printEntityType(entity, typePrinting, multiWordName);
    }
    // At the outermost level a deferred context is printed at once after " in ", or " of " for
    // initializers. In prefix position it is returned instead, so the outer caller's name comes
    // first.
    if (!asPrefixContext && postfixContext != nullptr) {
        bool isInitializer = entity->kind == NodeKind::DefaultArgumentInitializer ||
                             entity->kind == NodeKind::Initializer;
        emit(isInitializer ? " of " : " in ");
        print(postfixContext);
        postfixContext = nullptr;
    }
    return postfixContext;
}

// extraName and extraIndex are taken by reference. When they are printed before the name they are
// cleared, so the trailing step does not print them twice.
void NodePrinter::printEntityName(Node* entity, bool hasName, std::string_view& extraName,
                                  std::int64_t& extraIndex, bool multiWordName,
                                  std::string_view overwriteName) {
    if (hasName || !overwriteName.empty()) {
        // With a local name and a fixed word, as for an accessor of a local variable, the word
        // leads, as in "getter of " followed by the name.
        if (!extraName.empty() && multiWordName) {
            emit(extraName);
            if (extraIndex >= 0) {
                emitSigned(extraIndex);
            }
            emit(" of ");
            extraName = {};
            extraIndex = -1;
        }
        // Records the length so the '.' before a trailing word is written only after a name that
        // produced text.
        std::size_t before = out_.size();
        if (!overwriteName.empty()) {
            emit(overwriteName);
        } else {
            Node* name = entity->child(1);
            // A private name in position 1 is skipped here and printed once by the lookup below.
            // Any other name is printed first, and a private name found elsewhere among the
            // children follows it.
            if (name->kind != NodeKind::PrivateDeclName) {
                print(name);
            }
            if (Node* privateName = entity->firstChildOfKind(NodeKind::PrivateDeclName)) {
                print(privateName);
            }
        }
        if (out_.size() != before && !extraName.empty()) {
            emit('.');
        }
    }
    // Without a name the fixed word stands alone, with its index if one is given. "closure #" with
    // 1 gives "closure #1", and an index of -1 adds nothing.
    if (!extraName.empty()) {
        emit(extraName);
        if (extraIndex >= 0) {
            emitSigned(extraIndex);
        }
    }
}

void NodePrinter::printEntityType(Node* entity, TypePrinting typePrinting, bool multiWordName) {
    // The first Type child holds the entity's type, and its inner node is what gets printed; a
    // missing one fails the output.
    Node* type = entity->firstChildOfKind(NodeKind::Type);
    if (type == nullptr || type->child(0) == nullptr) {
        fail();
        return;
    }
    type = type->child(0);
    if (typePrinting == TypePrinting::FunctionStyle) {
        // Functions read "name(args) -> result"; anything else gets a colon.
        Node* t = type;
        // Looks through nested generic signatures, taking child(1)'s inner type each time, to find
        // whether the underlying type is a function. If it is not, function style falls back to
        // the colon style.
        while (t != nullptr && t->kind == NodeKind::DependentGenericType) {
            t = t->child(1) != nullptr ? t->child(1)->child(0) : nullptr;
        }
        if (t == nullptr || !IsFunctionLike(t)) {
            typePrinting = TypePrinting::WithColon;
        }
    }
    if (typePrinting == TypePrinting::WithColon) {
        emit(" : ");
    } else if (multiWordName || NeedSpaceBeforeType(type)) {
        emit(' ');
    }
    // Without argument labels the type is printed whole. With them, the signature and the function
    // type are printed separately so the labels can go into the parameter list.
    Node* labels = entity->firstChildOfKind(NodeKind::LabelList);
    if (labels == nullptr) {
        print(type);
        return;
    }
    // Labelled parameters: print the signature, then the function type with its labels.
    if (type->kind == NodeKind::DependentGenericType) {
        // Prints the generic signature, then unwraps the Type wrapper of the dependent type to
        // reach the function it constrains.
        print(type->child(0));
        Node* dependent = type->child(1);
        if (dependent == nullptr || dependent->child(0) == nullptr) {
            fail();
            return;
        }
        if (NeedSpaceBeforeType(dependent)) {
            emit(' ');
        }
        type = dependent->child(0);
    }
    // Labels can only be applied to a function type or an auto-closure; anything else marks the
    // output as failed.
    if (!IsFunctionLike(type) && type->kind != NodeKind::AutoClosureType) {
        fail();
        return;
    }
    printFunctionType(labels, type);
}

// ---- generics ----

bool NodePrinter::printGenericKind(Node* node) {
    // Handles generic signatures, generic parameters, dependent types and requirements; returns
    // false for any other kind.
    switch (node->kind) {
    case NodeKind::DependentGenericType: {
        print(node->child(0));
        Node* type = node->child(1);
        if (NeedSpaceBeforeType(type)) {
            emit(' ');
        }
        print(type);
        return true;
    }
    case NodeKind::DependentGenericSignature:
    case NodeKind::DependentPseudogenericSignature:
        printGenericSignature(node);
        return true;
    // Parameter counts are consumed by printGenericSignature and print nothing on their own.
    case NodeKind::DependentGenericParamCount:
        return true;
    case NodeKind::DependentGenericParamType:
        if (node->size() < 2) {
            fail();
            return true;
        }
        // Child 0 is the depth and child 1 the index, each cut to 32 bits. Depth 0 with index 1
        // prints as "B".
        emit(GenericParameterName(static_cast<std::uint32_t>(node->child(0)->index),
                                  static_cast<std::uint32_t>(node->child(1)->index)));
        return true;
    case NodeKind::DependentMemberType:
        print(node->child(0));
        emit('.');
        print(node->child(1));
        return true;
    case NodeKind::DependentAssociatedTypeRef:
        // An associated type with a base prints as "Base.Name"; without a child only the name text
        // is written.
        if (node->size() > 0) {
            print(node->child(0));
            emit('.');
        }
        emit(node->text);
        return true;
    case NodeKind::DependentGenericConformanceRequirement:
        print(node->child(0));
        printPrefixed(": ", node->child(1));
        return true;
    case NodeKind::DependentGenericSameTypeRequirement:
        print(node->child(0));
        printPrefixed(" == ", node->child(1));
        return true;
    case NodeKind::DependentGenericLayoutRequirement:
        printLayoutRequirement(node);
        return true;
    default:
        return false;
    }
}

void NodePrinter::printGenericSignature(Node* signature) {
    emit('<');
    std::size_t counts = 0;
    // Leading parameter-count children give one count per depth; every child after them is a
    // requirement.
    while (counts < signature->size() &&
           signature->child(counts)->kind == NodeKind::DependentGenericParamCount) {
        ++counts;
    }
    // For counts 2 and 1 with one requirement this prints "<A, B><A1 where ...>", with
    // requirements joined by ", ". The depth loop stops early once output has failed.
    for (std::size_t depth = 0; depth < counts && !failed_; ++depth) {
        if (depth != 0) {
            emit("><");
        }
        auto count = static_cast<std::uint32_t>(signature->child(depth)->index);
        for (std::uint32_t index = 0; index < count; ++index) {
            if (index != 0) {
                emit(", ");
            }
            // After 128 listed parameters a single "..." replaces the rest, so a huge claimed
            // count cannot produce huge text.
            if (index >= kMaxListedGenericParams) {
                emit("...");
                break;
            }
            emit(GenericParameterName(depth, index));
        }
    }
    if (counts != signature->size()) {
        emit(" where ");
        for (std::size_t i = counts; i < signature->size(); ++i) {
            if (i > counts) {
                emit(", ");
            }
            print(signature->child(i));
        }
    }
    emit('>');
}

void NodePrinter::printLayoutRequirement(Node* requirement) {
    // Child 1 must hold a one-character layout code, and any other length fails. An unrecognised
    // code prints nothing after ": ".
    Node* layout = requirement->child(1);
    if (layout == nullptr || layout->text.size() != 1) {
        fail();
        return;
    }
    print(requirement->child(0));
    emit(": ");
    switch (layout->text[0]) {
    case 'U':
        emit("_UnknownLayout");
        break;
    case 'R':
        emit("_RefCountedObject");
        break;
    case 'N':
        emit("_NativeRefCountedObject");
        break;
    case 'C':
        emit("AnyObject");
        break;
    case 'D':
        emit("_NativeClass");
        break;
    case 'T':
    case 'E':
    case 'e':
        emit("_Trivial");
        break;
    case 'M':
    case 'm':
        emit("_TrivialAtMost");
        break;
    default:
        break;
    }
    // Optional children 2 and 3 follow in parentheses, as "(x)" or "(x, y)".
    if (requirement->size() > 2) {
        emit('(');
        print(requirement->child(2));
        if (requirement->size() > 3) {
            emit(", ");
            print(requirement->child(3));
        }
        emit(')');
    }
}

// ---- specialisations ----

void NodePrinter::printSpecializationPrefix(Node* node, std::string_view description) {
    // Writes "description <items> of "; whatever is printed next follows the "of".
    emit(description);
    emit(" <");
    std::string_view separator;
    // argNumber counts every child other than pass IDs and the fragile marker, including empty
    // ones that print nothing. With children [pass ID, empty param, param], the printed item reads
    // "Arg[1] = ...".
    std::int64_t argNumber = 0;
    for (Node* child : node->children) {
        switch (child->kind) {
        case NodeKind::SpecializationPassID:
            break; // says nothing useful to a reader
        case NodeKind::SpecializationIsFragile:
            // The separator is empty before the first printed item and ", " afterwards, so skipped
            // children never leave a stray comma.
            emit(separator);
            separator = ", ";
            print(child);
            break;
        default:
            if (child->size() > 0) {
                emit(separator);
                separator = ", ";
                if (child->kind == NodeKind::FunctionSignatureSpecializationParam) {
                    emit("Arg[");
                    emitSigned(argNumber);
                    emit("] = ");
                    printFunctionSignatureParams(child);
                } else if (child->kind == NodeKind::FunctionSignatureSpecializationReturn) {
                    emit("Return = ");
                    printFunctionSignatureParams(child);
                } else {
                    print(child);
                }
            }
            ++argNumber;
            break;
        }
    }
    emit("> of ");
}

// Walks the children as a flat stream of groups, each starting with a kind node followed by its
// payload nodes. next() hands out children in order and yields null past the end.
void NodePrinter::printFunctionSignatureParams(Node* param) {
    std::size_t i = 0;
    std::size_t end = param->size();
    auto next = [&]() -> Node* {
        return i < end ? param->child(i++) : nullptr;
    };
    while (i < end && !failed_) {
        Node* kindNode = next();
        std::uint64_t kind = kindNode->index;
        // Nodes that are not kind nodes, the two box promotions, and any kind value above
        // kBoxToStack are printed alone, with no payload taken.
        if (kindNode->kind != NodeKind::FunctionSignatureSpecializationParamKind ||
            kind == param_kind::kBoxToValue || kind == param_kind::kBoxToStack ||
            kind > param_kind::kBoxToStack) {
            print(kindNode);
            continue;
        }
        // Payload-carrying kinds print as "[kind : payload]". A string constant takes two nodes,
        // the second wrapped in single quotes.
        emit('[');
        print(kindNode);
        emit(" : ");
        if (kind == param_kind::kConstantPropString) {
            print(next());
            emit('\'');
            print(next());
            emit('\'');
        } else {
            print(next());
        }
        // Only Type children that directly follow are consumed; the next non-type child starts a
        // new group.
        if (kind == param_kind::kClosureProp) {
            // The toolchain's text closes only the inner list here.
            emit(", Argument Types : [");
            while (i < end && param->child(i)->kind == NodeKind::Type) {
                print(next());
                // As in the toolchain's text, types are only separated before a named node.
                if (i < end && !param->child(i)->text.empty()) {
                    emit(", ");
                }
            }
        }
        emit(']');
    }
}

// The raw value is first read as a set of flag bits, their names joined by " and " in table order.
// Only when no flag is set is it used as an index into the plain names; a value past the end
// prints nothing.
void NodePrinter::printParamKind(Node* node) {
    std::uint64_t raw = node->index;
    static constexpr std::array<std::pair<std::uint64_t, std::string_view>, 5> kFlags{{
        {param_kind::kExistentialToGeneric, "Existential To Protocol Constrained Generic"},
        {param_kind::kDead, "Dead"},
        {param_kind::kOwnedToGuaranteed, "Owned To Guaranteed"},
        {param_kind::kGuaranteedToOwned, "Guaranteed To Owned"},
        {param_kind::kExploded, "Exploded"},
    }};
    bool printed = false;
    for (const auto& [flag, name] : kFlags) {
        if ((raw & flag) != 0) {
            emit(printed ? " and " : "");
            emit(name);
            printed = true;
        }
    }
    if (printed) {
        return;
    }
    static constexpr std::array<std::string_view, 8> kNames{{
        "Constant Propagated Function",
        "Constant Propagated Global",
        "Constant Propagated Integer",
        "Constant Propagated Float",
        "Constant Propagated String",
        "Closure Propagated",
        "Value Promoted from Box",
        "Stack Promoted from Box",
    }};
    if (raw < kNames.size()) {
        emit(kNames[static_cast<std::size_t>(raw)]);
    }
}

// Payloads may themselves be mangled names (the propagated function or closure).
void NodePrinter::printPayload(Node* node) {
    // nesting_ bounds recursion: each nested demangle gets one level less, and at zero the payload
    // text is printed raw.
    if (nesting_ == 0) {
        emit(node->text);
        return;
    }
    // If the payload does not demangle, its raw text is printed instead.
    auto demangled = DemangleSymbol(node->text, nesting_ - 1);
    emit(demangled ? *demangled : node->text);
}

} // namespace symbolication::demangling
