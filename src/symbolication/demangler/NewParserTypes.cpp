// Types, generic signatures and lowered function types of the newer ("_T0") scheme.
#include "symbolication/demangler/NewParser.h"

#include "symbolication/demangler/NodeKinds.h"

#include <algorithm>
#include <string>

namespace symbolication::demangling {
namespace {

// Upper bound for builtin integer and float bit widths and for builtin vector element counts; a
// size of 0 or anything above 4096 makes the builtin fail instead of building a name.
constexpr int kMaxBuiltinSize = 4096;

} // namespace

// ---- tuples, lists and function types ----

Node* NewParser::popTuple() {
    // Elements lie on the stack with the last one on top, so popping runs from the last element
    // back to the one marked first, and the vector is reversed afterwards; for (a, b, c) the pops
    // give c, b, a, and the loop ends after a because its marker was found.
    Node* tuple = make(NodeKind::Tuple);
    std::vector<Node*> elements;
    // An EmptyList marker stands for the empty tuple, which gets no elements at all.
    if (pop(NodeKind::EmptyList) == nullptr) {
        bool first = false;
        do {
            // The first element's marker lies above that element's parts, so seeing it means this
            // pass is the last one.
            first = pop(NodeKind::FirstElementMarker) != nullptr;
            Node* element = make(NodeKind::TupleElement);
            // Above the element's type, an optional variadic marker lies on top, then an optional
            // label, which is why they are popped in this order.
            if (Node* variadic = pop(NodeKind::VariadicMarker)) {
                element = addChild(element, variadic);
            }
            if (Node* label = pop(NodeKind::Identifier)) {
                element = addChild(element, make(NodeKind::TupleElementName, label->text));
            }
            element = addChild(element, pop(NodeKind::Type));
            // A missing element type fails the whole tuple rather than leaving a partial element.
            if (element == nullptr) {
                return nullptr;
            }
            elements.push_back(element);
        } while (!first);
    }
    // Reversal restores source order, since elements were collected from last to first.
    for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
        tuple = addChild(tuple, *it);
    }
    return type(tuple);
}

Node* NewParser::popTypeList() {
    // Uses the same marker scheme as popTuple, without labels or variadic markers; an EmptyList
    // gives a TypeList with no children.
    Node* list = make(NodeKind::TypeList);
    std::vector<Node*> types;
    if (pop(NodeKind::EmptyList) == nullptr) {
        bool first = false;
        do {
            first = pop(NodeKind::FirstElementMarker) != nullptr;
            Node* t = pop(NodeKind::Type);
            if (t == nullptr) {
                return nullptr;
            }
            types.push_back(t);
        } while (!first);
    }
    for (auto it = types.rbegin(); it != types.rend(); ++it) {
        list = addChild(list, *it);
    }
    return list;
}

// The result is pushed before the parameters, so the parameters are on top.
Node* NewParser::popFunctionType(NodeKind kind) {
    Node* function = make(kind);
    // A throws annotation, when present, is on top and becomes child 0, which shifts the
    // ArgumentTuple to child 1; popFunctionParamLabels relies on exactly this layout.
    if (Node* throws = pop(NodeKind::ThrowsAnnotation)) {
        function = addChild(function, throws);
    }
    // The parameters are popped before the result because they lie above it, so swapping these two
    // calls would exchange the two.
    function = addChild(function, popFunctionParams(NodeKind::ArgumentTuple));
    function = addChild(function, popFunctionParams(NodeKind::ReturnType));
    return type(function);
}

Node* NewParser::popFunctionParams(NodeKind kind) {
    // An EmptyList becomes an empty Tuple wrapped in Type, so a function without parameters still
    // gets a tuple node.
    Node* params = pop(NodeKind::EmptyList) ? type(make(NodeKind::Tuple)) : pop(NodeKind::Type);
    if (params == nullptr) {
        return nullptr;
    }
    std::uint64_t count = 0;
    if (kind == NodeKind::ArgumentTuple) {
        // params is a Type wrapper, and the real type is its child. A tuple counts its elements,
        // while any other type counts as one parameter: (Int, String) gives 2, a lone Int gives 1,
        // and an empty list gives 0.
        Node* inner = params->child(0);
        count = inner->kind == NodeKind::Tuple ? inner->size() : 1;
    }
    // The count goes into the node's index; a ReturnType always gets 0.
    return addChild(makeIndexed(kind, count), params);
}

// Names of this scheme keep argument labels inside the parameter tuple; they are moved
// into a label list so that printing matches the later scheme.
Node* NewParser::popFunctionParamLabels(Node* functionType) {
    // Accepts only a Type wrapper around a function type; anything else yields null, which means
    // no label list.
    if (functionType == nullptr || functionType->kind != NodeKind::Type) {
        return nullptr;
    }
    Node* function = functionType->child(0);
    // A generic function is DependentGenericType(signature, Type(function)), so the function is
    // found one level deeper, under child 1.
    if (function->kind == NodeKind::DependentGenericType) {
        Node* inner = function->child(1);
        function = inner ? inner->child(0) : nullptr;
    }
    if (function == nullptr || (function->kind != NodeKind::FunctionType &&
                                function->kind != NodeKind::NoEscapeFunctionType)) {
        return nullptr;
    }
    Node* parameters = function->child(0);
    // When the function throws, the annotation is child 0 and the parameters move to child 1.
    if (parameters && parameters->kind == NodeKind::ThrowsAnnotation) {
        parameters = function->child(1);
    }
    if (parameters == nullptr || parameters->kind != NodeKind::ArgumentTuple ||
        parameters->index == 0) {
        return nullptr;
    }
    // The path is ArgumentTuple, then Type, then Tuple; a single non-tuple parameter fails the
    // kind check and gets no labels.
    Node* tuple = parameters->child(0) ? parameters->child(0)->child(0) : nullptr;
    // Requiring at least index children guarantees that every child(i) in the loop below exists.
    if (tuple == nullptr || tuple->kind != NodeKind::Tuple || tuple->size() < parameters->index) {
        return nullptr;
    }
    Node* labels = make(NodeKind::LabelList);
    bool hasLabels = false;
    // The labels check stops the loop once node creation fails.
    for (std::size_t i = 0; i < parameters->index && labels; ++i) {
        Node* element = tuple->child(i);
        auto& children = element->children;
        Node* label = nullptr;
        // The label is removed from the tuple element itself, which changes the function type so
        // the name shows only in the label list; erase is followed by break because the iterator
        // is invalid afterwards.
        for (auto it = children.begin(); it != children.end(); ++it) {
            if ((*it)->kind == NodeKind::TupleElementName) {
                label = make(NodeKind::Identifier, (*it)->text);
                children.erase(it);
                break;
            }
        }
        hasLabels |= label != nullptr;
        // Unlabelled parameters get a FirstElementMarker as a placeholder so positions stay
        // aligned: (x: Int, Int) gives [x, marker].
        labels = addChild(labels, label ? label : make(NodeKind::FirstElementMarker));
    }
    // When no parameter had a label, an empty list is returned instead of a list made only of
    // placeholders.
    return hasLabels ? labels : make(NodeKind::LabelList);
}

// ---- nominal and bound generic types ----

Node* NewParser::demangleBuiltinType() {
    // One code character picks the builtin; 'f', 'i' and 'v' also read a number, and 'v'
    // additionally pops its element type.
    char c = nextChar();
    std::string name;
    switch (c) {
    case 'b':
        name = "Builtin.BridgeObject";
        break;
    case 'B':
        name = "Builtin.UnsafeValueBuffer";
        break;
    case 'f':
    case 'i': {
        // The read index minus one is the bit width, so an index of 33 gives Builtin.Int32 and an
        // index of 1 gives width 0, which is rejected.
        int size = demangleIndex() - 1;
        if (size <= 0 || size > kMaxBuiltinSize) {
            return nullptr;
        }
        name = (c == 'f' ? "Builtin.FPIEEE" : "Builtin.Int") + std::to_string(size);
        break;
    }
    case 'I':
        name = "Builtin.IntLiteral";
        break;
    case 'v': {
        int elements = demangleIndex() - 1;
        if (elements <= 0 || elements > kMaxBuiltinSize) {
            return nullptr;
        }
        // The vector's element type must already be a builtin name; its prefix is stripped, so 4
        // elements of Builtin.FPIEEE32 give Builtin.Vec4xFPIEEE32.
        Node* element = popTypeAndGetChild();
        constexpr std::string_view kBuiltinPrefix = "Builtin.";
        if (element == nullptr || element->kind != NodeKind::BuiltinTypeName ||
            !element->text.starts_with(kBuiltinPrefix)) {
            return nullptr;
        }
        name = "Builtin.Vec" + std::to_string(elements) + "x" +
               element->text.substr(kBuiltinPrefix.size());
        break;
    }
    case 'O':
        name = "Builtin.UnknownObject";
        break;
    case 'o':
        name = "Builtin.NativeObject";
        break;
    case 'p':
        name = "Builtin.RawPointer";
        break;
    case 't':
        name = "Builtin.SILToken";
        break;
    case 'w':
        name = "Builtin.Word";
        break;
    default:
        return nullptr;
    }
    return type(make(NodeKind::BuiltinTypeName, name));
}

Node* NewParser::demangleAnyGenericType(NodeKind kind) {
    // The name lies above its context on the stack, so it is popped first.
    Node* name = popIf(kinds::IsDeclName);
    Node* context = popContext();
    Node* nominal = type(withChildren(kind, context, name));
    if (nominal) {
        // Only a successfully built type is recorded, so later back-references can reuse it.
        substitutions_.push_back(nominal);
    }
    return nominal;
}

// Argument lists are separated by '_' and listed innermost type first on the stack.
Node* NewParser::demangleBoundGenericType() {
    // Each argument list is gathered by popping Types until a non-Type appears. The first list
    // gathered (index 0) sits nearest the top and belongs to the innermost type;
    // FirstElementMarker separates the lists, an EmptyList ends them, and anything else fails.
    std::vector<Node*> typeLists;
    while (true) {
        std::vector<Node*> types;
        while (Node* t = pop(NodeKind::Type)) {
            types.push_back(t);
        }
        Node* list = make(NodeKind::TypeList);
        // Types were popped last-first, so reversal restores argument order.
        for (auto it = types.rbegin(); it != types.rend(); ++it) {
            list = addChild(list, *it);
        }
        if (list == nullptr) {
            return nullptr;
        }
        typeLists.push_back(list);
        if (pop(NodeKind::EmptyList)) {
            break;
        }
        if (!pop(NodeKind::FirstElementMarker)) {
            return nullptr;
        }
    }
    // The unbound nominal type lies below all of the argument lists.
    Node* nominal = popTypeAndGetAnyGeneric();
    Node* bound = type(demangleBoundGenericArgs(nominal, typeLists, 0, 0));
    if (bound) {
        substitutions_.push_back(bound);
    }
    return bound;
}

Node* NewParser::demangleBoundGenericArgs(Node* nominal, const std::vector<Node*>& typeLists,
                                          std::size_t index, int depth) {
    // The depth cap bounds the recursion through parent contexts; an index past the last list
    // means the context nesting is deeper than the lists supplied.
    if (nominal == nullptr || index >= typeLists.size() || nominal->size() == 0 ||
        depth > kMaxBoundGenericDepth) {
        return nullptr;
    }
    // Variables, explicit closures and subscripts bind no arguments of their own, so the current
    // list passes through them to their parent.
    bool consumesArgs = nominal->kind != NodeKind::Variable &&
                        nominal->kind != NodeKind::ExplicitClosure &&
                        nominal->kind != NodeKind::Subscript;
    Node* args = typeLists[index];
    if (consumesArgs) {
        ++index;
    }
    // Lists left over bind outer contexts; for Outer<A>.Inner<B>, Inner takes list 0 [B] and its
    // context Outer is rebuilt with list 1 [A].
    if (index < typeLists.size()) {
        nominal = rebuildWithBoundParent(nominal, typeLists, index, depth);
        if (nominal == nullptr) {
            return nullptr;
        }
    }
    // An empty list leaves this level unbound, as for a non-generic type nested in a generic one.
    if (!consumesArgs || args->size() == 0) {
        return nominal;
    }
    NodeKind kind;
    // Only these five nominal kinds can carry bound arguments; any other kind fails.
    switch (nominal->kind) {
    case NodeKind::Class:
        kind = NodeKind::BoundGenericClass;
        break;
    case NodeKind::Protocol:
        kind = NodeKind::BoundGenericProtocol;
        break;
    case NodeKind::Structure:
        kind = NodeKind::BoundGenericStructure;
        break;
    case NodeKind::Enum:
        kind = NodeKind::BoundGenericEnum;
        break;
    case NodeKind::TypeAlias:
        kind = NodeKind::BoundGenericTypeAlias;
        break;
    default:
        return nullptr;
    }
    return withChildren(kind, type(nominal), args);
}

// The outer levels' arguments bind the parent; the type is rebuilt on the bound parent.
Node* NewParser::rebuildWithBoundParent(Node* nominal, const std::vector<Node*>& typeLists,
                                        std::size_t index, int depth) {
    // The context of a nominal is its child 0; a new node is built instead of editing the
    // original, which stays as it was.
    Node* context = nominal->child(0);
    Node* boundParent = nullptr;
    // For an extension, only the extended type (child 1) gets bound; the module (child 0) and the
    // optional signature (child 2) are copied across unchanged.
    if (context->kind == NodeKind::Extension) {
        boundParent =
            withChildren(NodeKind::Extension, context->child(0),
                         demangleBoundGenericArgs(context->child(1), typeLists, index, depth + 1));
        if (boundParent && context->size() == 3) {
            boundParent = addChild(boundParent, context->child(2));
        }
    } else {
        boundParent = demangleBoundGenericArgs(context, typeLists, index, depth + 1);
    }
    // The rebuilt node keeps the original kind, takes the bound parent as child 0, and copies the
    // remaining children such as the name.
    Node* rebuilt = withChild(nominal->kind, boundParent);
    for (std::size_t i = 1; i < nominal->size() && rebuilt; ++i) {
        rebuilt = addChild(rebuilt, nominal->child(i));
    }
    return rebuilt;
}

Node* NewParser::demangleExtensionContext() {
    // From the top of the stack down: an optional signature, the module, then the extended type.
    // The result keeps Extension(module, extended[, signature]), the layout that
    // rebuildWithBoundParent expects.
    Node* signature = pop(NodeKind::DependentGenericSignature);
    Node* module = popModule();
    Node* extended = popTypeAndGetAnyGeneric();
    Node* extension = withChildren(NodeKind::Extension, module, extended);
    return signature ? addChild(extension, signature) : extension;
}

Node* NewParser::demangleProtocolList() {
    // Uses the same marker scheme as popTuple, with protocols in place of types; an EmptyList
    // gives a list of no protocols.
    Node* types = make(NodeKind::TypeList);
    std::vector<Node*> protocols;
    if (pop(NodeKind::EmptyList) == nullptr) {
        bool first = false;
        do {
            first = pop(NodeKind::FirstElementMarker) != nullptr;
            Node* protocol = popProtocol();
            if (protocol == nullptr) {
                return nullptr;
            }
            protocols.push_back(protocol);
        } while (!first);
    }
    for (auto it = protocols.rbegin(); it != protocols.rend(); ++it) {
        types = addChild(types, *it);
    }
    return withChild(NodeKind::ProtocolList, types);
}

Node* NewParser::demangleSpecialType() {
    char c = nextChar();
    switch (c) {
    case 'E':
        // The function-type variants differ only in node kind and share popFunctionType's stack
        // layout.
        return popFunctionType(NodeKind::NoEscapeFunctionType);
    case 'A':
        return popFunctionType(NodeKind::EscapingAutoClosureType);
    case 'f':
        return popFunctionType(NodeKind::ThinFunctionType);
    case 'K':
        return popFunctionType(NodeKind::AutoClosureType);
    case 'U':
        return popFunctionType(NodeKind::UncurriedFunctionType);
    case 'B':
        return popFunctionType(NodeKind::ObjCBlock);
    case 'C':
        return popFunctionType(NodeKind::CFunctionPointer);
    case 'o':
        return type(withChild(NodeKind::Unowned, pop(NodeKind::Type)));
    case 'u':
        return type(withChild(NodeKind::Unmanaged, pop(NodeKind::Type)));
    case 'w':
        return type(withChild(NodeKind::Weak, pop(NodeKind::Type)));
    case 'b':
        return type(withChild(NodeKind::SILBoxType, pop(NodeKind::Type)));
    case 'D':
        return type(withChild(NodeKind::DynamicSelf, pop(NodeKind::Type)));
    case 'M':
    case 'm': {
        // The representation character is read from the input before the instance type is popped
        // from the stack.
        Node* repr = demangleMetatypeRepresentation();
        Node* instance = pop(NodeKind::Type);
        return type(withChildren(c == 'M' ? NodeKind::Metatype : NodeKind::ExistentialMetatype,
                                 repr, instance));
    }
    case 'p':
        return type(withChild(NodeKind::ExistentialMetatype, pop(NodeKind::Type)));
    case 'c': {
        // The superclass lies above the protocols on the stack, yet it follows them as the second
        // child.
        Node* superclass = pop(NodeKind::Type);
        Node* protocols = demangleProtocolList();
        return type(withChildren(NodeKind::ProtocolListWithClass, protocols, superclass));
    }
    case 'l':
        return type(withChild(NodeKind::ProtocolListWithAnyObject, demangleProtocolList()));
    case 'X':
    case 'x':
        // Uppercase 'X' marks the generic box form, which also carries a signature and arguments.
        return demangleSILBoxType(c == 'X');
    case 'e':
        return type(make(NodeKind::ErrorType));
    default:
        return nullptr;
    }
}

// Fields mangled as inout are the mutable ones.
Node* NewParser::demangleSILBoxType(bool generic) {
    Node* signature = nullptr;
    Node* genericArgs = nullptr;
    if (generic) {
        // In the generic form the signature is on top with the argument type list below it; both
        // are required.
        signature = pop(NodeKind::DependentGenericSignature);
        genericArgs = signature ? popTypeList() : nullptr;
        if (genericArgs == nullptr) {
            return nullptr;
        }
    }
    Node* fieldTypes = popTypeList();
    Node* layout = make(NodeKind::SILBoxLayout);
    if (fieldTypes == nullptr || layout == nullptr) {
        return nullptr;
    }
    for (Node* fieldType : fieldTypes->children) {
        // A field whose type is InOut is mutable; the type under InOut is rewrapped in Type, so
        // the InOut wrapper itself is dropped.
        bool isMutable = fieldType->child(0)->kind == NodeKind::InOut;
        if (isMutable) {
            fieldType = type(fieldType->child(0)->child(0));
        }
        layout = addChild(layout, withChild(isMutable ? NodeKind::SILBoxMutableField
                                                      : NodeKind::SILBoxImmutableField,
                                            fieldType));
    }
    Node* box = withChild(NodeKind::SILBoxTypeWithLayout, layout);
    if (generic) {
        // For generic boxes, the signature and then the arguments follow the layout as children 1
        // and 2.
        box = addChild(addChild(box, signature), genericArgs);
    }
    return type(box);
}

Node* NewParser::demangleMetatypeRepresentation() {
    switch (nextChar()) {
    case 't':
        return make(NodeKind::MetatypeRepresentation, "@thin");
    case 'T':
        return make(NodeKind::MetatypeRepresentation, "@thick");
    case 'o':
        return make(NodeKind::MetatypeRepresentation, "@objc_metatype");
    default:
        return nullptr;
    }
}

// ---- archetypes and dependent types ----

Node* NewParser::demangleArchetype() {
    Node* result = nullptr;
    switch (nextChar()) {
    case 'a': {
        // The associated type name lies above its root type, whose Type wrapper is removed.
        Node* name = pop(NodeKind::Identifier);
        Node* root = popTypeAndGetChild();
        result = type(withChildren(NodeKind::AssociatedTypeRef, root, name));
        break;
    }
    // Lowercase letters take one associated name, uppercase a path of names. x/X take the base
    // from the stack, y/Y read an explicit parameter, and z/Z use the parameter at depth 0, index
    // 0.
    case 'x':
        result = demangleAssociatedTypeSimple(nullptr);
        break;
    case 'X':
        result = demangleAssociatedTypeCompound(nullptr);
        break;
    case 'y':
        result = demangleAssociatedTypeSimple(demangleGenericParamIndex());
        break;
    case 'Y':
        result = demangleAssociatedTypeCompound(demangleGenericParamIndex());
        break;
    case 'z':
        result = demangleAssociatedTypeSimple(genericParam(0, 0));
        break;
    case 'Z':
        result = demangleAssociatedTypeCompound(genericParam(0, 0));
        break;
    default:
        return nullptr;
    }
    if (result) {
        // Every archetype that was built successfully becomes available as a substitution.
        substitutions_.push_back(result);
    }
    return result;
}

Node* NewParser::popAssocTypeName() {
    // An optional protocol lies above the name; a Type that is not a protocol fails, while no Type
    // at all leaves the name unqualified.
    Node* protocol = pop(NodeKind::Type);
    if (protocol && !kinds::IsProtocolNode(protocol)) {
        return nullptr;
    }
    Node* name = changeKind(pop(NodeKind::Identifier), NodeKind::DependentAssociatedTypeRef);
    return protocol ? addChild(name, protocol) : name;
}

std::optional<std::vector<Node*>> NewParser::popAssocTypeNames() {
    // Unlike the lists above, there is no EmptyList case, so at least one name is always popped.
    std::vector<Node*> names;
    bool first = false;
    do {
        first = pop(NodeKind::FirstElementMarker) != nullptr;
        Node* name = popAssocTypeName();
        if (name == nullptr) {
            return std::nullopt;
        }
        names.push_back(name);
    } while (!first);
    // Names were popped from last to first, so reversal puts the outermost name first.
    std::reverse(names.begin(), names.end());
    return names;
}

Node* NewParser::popAssocTypePath() {
    const auto names = popAssocTypeNames();
    if (!names) {
        return nullptr;
    }
    Node* path = make(NodeKind::AssocTypePath);
    for (Node* name : *names) {
        path = addChild(path, name);
    }
    return path;
}

// With no explicit base, the base type is taken from the stack (below the name).
Node* NewParser::demangleAssociatedTypeSimple(Node* genericParam) {
    Node* name = popAssocTypeName();
    // Without an explicit parameter, the base type lies below the name on the stack.
    Node* base = genericParam ? type(genericParam) : pop(NodeKind::Type);
    return type(withChildren(NodeKind::DependentMemberType, base, name));
}

Node* NewParser::demangleAssociatedTypeCompound(Node* genericParam) {
    const auto names = popAssocTypeNames();
    if (!names) {
        return nullptr;
    }
    Node* base = genericParam ? type(genericParam) : pop(NodeKind::Type);
    // Member types are chained outward from the base: base T with names [A, B] gives
    // DependentMemberType(DependentMemberType(T, A), B); the chain stops once a step yields null.
    for (auto it = names->begin(); it != names->end() && base; ++it) {
        base = type(withChildren(NodeKind::DependentMemberType, base, *it));
    }
    return base;
}

Node* NewParser::demangleGenericParamIndex() {
    // 'd' gives an explicit depth of the read index plus one, followed by the index, so depth 0
    // cannot be written this way.
    if (nextIf('d')) {
        int depth = demangleIndex() + 1;
        int index = demangleIndex();
        return genericParam(depth, index);
    }
    if (nextIf('z')) {
        return genericParam(0, 0);
    }
    // 'z' already stands for index 0, so the plain form is shifted by one: a read index of 0 means
    // parameter (0, 1).
    return genericParam(0, demangleIndex() + 1);
}

Node* NewParser::genericParam(int depth, int index) {
    // Negative depths or indices are rejected before they are cast to unsigned.
    if (depth < 0 || index < 0) {
        return nullptr;
    }
    return withChildren(NodeKind::DependentGenericParamType,
                        makeIndexed(NodeKind::Index, static_cast<std::uint64_t>(depth)),
                        makeIndexed(NodeKind::Index, static_cast<std::uint64_t>(index)));
}

Node* NewParser::demangleGenericType() {
    // The signature lies above the type it applies to.
    Node* signature = pop(NodeKind::DependentGenericSignature);
    Node* t = pop(NodeKind::Type);
    return type(withChildren(NodeKind::DependentGenericType, signature, t));
}

// ---- generic signatures ----

// Counts per depth come first (unless implied); requirements are taken from the stack.
Node* NewParser::demangleGenericSignature(bool hasParamCounts) {
    Node* signature = make(NodeKind::DependentGenericSignature);
    if (hasParamCounts) {
        // One count per depth is read until 'l'; 'z' means zero, otherwise the read index plus
        // one, so "z" followed by index 1 gives counts 0 and 2.
        while (signature && !nextIf('l')) {
            int count = 0;
            if (!nextIf('z')) {
                count = demangleIndex() + 1;
            }
            if (count < 0) {
                return nullptr;
            }
            signature = addChild(signature, makeIndexed(NodeKind::DependentGenericParamCount,
                                                        static_cast<std::uint64_t>(count)));
        }
    } else {
        // With counts left implicit, a single depth with one parameter is assumed.
        signature = addChild(signature, makeIndexed(NodeKind::DependentGenericParamCount, 1));
    }
    std::vector<Node*> requirements;
    // Every requirement node on top of the stack belongs to this signature; reversal restores
    // source order.
    while (Node* requirement = popIf(kinds::IsRequirement)) {
        requirements.push_back(requirement);
    }
    for (auto it = requirements.rbegin(); it != requirements.rend(); ++it) {
        signature = addChild(signature, *it);
    }
    return signature;
}

Node* NewParser::demangleGenericRequirement() {
    enum class Subject { Generic, Assoc, CompoundAssoc, Substitution };
    enum class Constraint { Protocol, BaseClass, SameType, Layout };
    Subject subject = Subject::Generic;
    Constraint constraint = Constraint::Protocol;
    // The character chooses both the constraint kind and where the subject comes from: c/t/m/p use
    // a simple associated type, C/T/M/P an associated path, b/s/l a generic parameter, and B/S/L/Q
    // a type from the stack. Any other character is pushed back and parsed as a generic parameter
    // index, giving a protocol conformance on a generic parameter.
    char c = nextChar();
    switch (c) {
    case 'c':
        constraint = Constraint::BaseClass;
        subject = Subject::Assoc;
        break;
    case 'C':
        constraint = Constraint::BaseClass;
        subject = Subject::CompoundAssoc;
        break;
    case 'b':
        constraint = Constraint::BaseClass;
        subject = Subject::Generic;
        break;
    case 'B':
        constraint = Constraint::BaseClass;
        subject = Subject::Substitution;
        break;
    case 't':
        constraint = Constraint::SameType;
        subject = Subject::Assoc;
        break;
    case 'T':
        constraint = Constraint::SameType;
        subject = Subject::CompoundAssoc;
        break;
    case 's':
        constraint = Constraint::SameType;
        subject = Subject::Generic;
        break;
    case 'S':
        constraint = Constraint::SameType;
        subject = Subject::Substitution;
        break;
    case 'm':
        constraint = Constraint::Layout;
        subject = Subject::Assoc;
        break;
    case 'M':
        constraint = Constraint::Layout;
        subject = Subject::CompoundAssoc;
        break;
    case 'l':
        constraint = Constraint::Layout;
        subject = Subject::Generic;
        break;
    case 'L':
        constraint = Constraint::Layout;
        subject = Subject::Substitution;
        break;
    case 'p':
        constraint = Constraint::Protocol;
        subject = Subject::Assoc;
        break;
    case 'P':
        constraint = Constraint::Protocol;
        subject = Subject::CompoundAssoc;
        break;
    case 'Q':
        constraint = Constraint::Protocol;
        subject = Subject::Substitution;
        break;
    default:
        pushBack();
        break;
    }
    Node* constrained = nullptr;
    switch (subject) {
    case Subject::Generic:
        constrained = type(demangleGenericParamIndex());
        break;
    case Subject::Assoc:
    case Subject::CompoundAssoc:
        constrained = subject == Subject::Assoc
                          ? demangleAssociatedTypeSimple(demangleGenericParamIndex())
                          : demangleAssociatedTypeCompound(demangleGenericParamIndex());
        // Associated-type subjects are recorded as substitutions here, matching what
        // demangleArchetype does.
        if (constrained) {
            substitutions_.push_back(constrained);
        }
        break;
    case Subject::Substitution:
        constrained = pop(NodeKind::Type);
        break;
    }
    switch (constraint) {
    case Constraint::Protocol:
        // The subject is resolved before the constraint, so a subject popped from the stack lies
        // above its protocol or type.
        return withChildren(NodeKind::DependentGenericConformanceRequirement, constrained,
                            popProtocol());
    case Constraint::BaseClass:
        // A base-class constraint reuses the conformance node kind, with the class type as its
        // second child.
        return withChildren(NodeKind::DependentGenericConformanceRequirement, constrained,
                            pop(NodeKind::Type));
    case Constraint::SameType:
        return withChildren(NodeKind::DependentGenericSameTypeRequirement, constrained,
                            pop(NodeKind::Type));
    case Constraint::Layout:
        return demangleLayoutRequirement(constrained);
    }
    return nullptr;
}

Node* NewParser::demangleLayoutRequirement(Node* constrained) {
    // The layout character itself is kept as the Identifier text. E and M carry a size and an
    // alignment, e and m only a size, the other listed letters carry nothing, and any other letter
    // fails.
    char c = nextChar();
    Node* size = nullptr;
    Node* alignment = nullptr;
    switch (c) {
    case 'U':
    case 'R':
    case 'N':
    case 'C':
    case 'D':
    case 'T':
        break;
    case 'E':
    case 'M':
        size = demangleIndexAsNode();
        if (size == nullptr) {
            return nullptr;
        }
        alignment = demangleIndexAsNode();
        break;
    case 'e':
    case 'm':
        size = demangleIndexAsNode();
        if (size == nullptr) {
            return nullptr;
        }
        break;
    default:
        return nullptr;
    }
    Node* requirement = withChildren(NodeKind::DependentGenericLayoutRequirement, constrained,
                                     make(NodeKind::Identifier, std::string(1, c)));
    if (size) {
        requirement = addChild(requirement, size);
    }
    if (alignment) {
        requirement = addChild(requirement, alignment);
    }
    return requirement;
}

// ---- lowered function types ----

Node* NewParser::demangleImplFunctionType() {
    Node* function = make(NodeKind::ImplFunctionType);
    Node* signature = pop(NodeKind::DependentGenericSignature);
    // 'P' turns the signature pseudogeneric, and it is tested only when a signature was popped.
    if (signature && nextIf('P')) {
        signature = changeKind(signature, NodeKind::DependentPseudogenericSignature);
    }
    if (nextIf('e')) {
        function = addChild(function, make(NodeKind::ImplEscaping));
    }
    std::string_view callee;
    // A callee convention is required; an unknown character fails the whole type.
    switch (nextChar()) {
    case 'y':
        callee = "@callee_unowned";
        break;
    case 'g':
        callee = "@callee_guaranteed";
        break;
    case 'x':
        callee = "@callee_owned";
        break;
    case 't':
        callee = "@convention(thin)";
        break;
    default:
        return nullptr;
    }
    function = addChild(function, make(NodeKind::ImplConvention, callee));
    std::string_view attribute;
    // The attribute is optional; an unknown character is pushed back so the parameter loop can
    // read it.
    char c = nextChar();
    switch (c) {
    case 'B':
        attribute = "@convention(block)";
        break;
    case 'C':
        attribute = "@convention(c)";
        break;
    case 'M':
        attribute = "@convention(method)";
        break;
    case 'O':
        attribute = "@convention(objc_method)";
        break;
    case 'K':
        attribute = "@convention(closure)";
        break;
    case 'W':
        attribute = "@convention(witness_method)";
        break;
    default:
        pushBack();
        break;
    }
    if (!attribute.empty()) {
        function = addChild(function, make(NodeKind::ImplFunctionAttribute, attribute));
    }
    if (signature) {
        function = addChild(function, signature);
    }
    // Conventions come first; their types are on the stack, last one on top.
    std::vector<Node*> slots;
    // Conventions are read from the text, but their types lie on the stack with the last slot's
    // type on top. For parameters i, g and result r, the slots are [@in, @guaranteed, @out].
    while (Node* param = demangleImplParamConvention()) {
        slots.push_back(param);
    }
    while (Node* result = demangleImplResultConvention(NodeKind::ImplResult)) {
        slots.push_back(result);
    }
    if (nextIf('z')) {
        Node* error = demangleImplResultConvention(NodeKind::ImplErrorResult);
        if (error == nullptr) {
            return nullptr;
        }
        slots.push_back(error);
    }
    // A '_' must close the convention list.
    if (!nextIf('_')) {
        return nullptr;
    }
    for (auto it = slots.rbegin(); it != slots.rend(); ++it) {
        // Slots are filled in reverse, so in the example the first Type popped goes to @out. A
        // missing Type or an overly tall tree fails the whole function.
        if (!NodeArena::add(*it, pop(NodeKind::Type))) {
            return nullptr;
        }
    }
    // Slots are attached in source order after the escaping flag, the convention, the attribute
    // and the signature.
    for (Node* slot : slots) {
        function = addChild(function, slot);
    }
    return type(function);
}

Node* NewParser::demangleImplParamConvention() {
    std::string_view attribute;
    char c = nextChar();
    switch (c) {
    case 'i':
        attribute = "@in";
        break;
    case 'c':
        attribute = "@in_constant";
        break;
    case 'l':
        attribute = "@inout";
        break;
    case 'b':
        attribute = "@inout_aliasable";
        break;
    case 'n':
        attribute = "@in_guaranteed";
        break;
    case 'x':
        attribute = "@owned";
        break;
    case 'g':
        attribute = "@guaranteed";
        break;
    case 'e':
        attribute = "@deallocating";
        break;
    case 'y':
        attribute = "@unowned";
        break;
    default:
        // The character is pushed back so that, once the parameter loop stops, the caller reads it
        // again as a result convention.
        pushBack();
        return nullptr;
    }
    return withChild(NodeKind::ImplParameter, make(NodeKind::ImplConvention, attribute));
}

Node* NewParser::demangleImplResultConvention(NodeKind kind) {
    std::string_view attribute;
    char c = nextChar();
    switch (c) {
    case 'r':
        attribute = "@out";
        break;
    case 'o':
        attribute = "@owned";
        break;
    case 'd':
        attribute = "@unowned";
        break;
    case 'u':
        attribute = "@unowned_inner_pointer";
        break;
    case 'a':
        attribute = "@autoreleased";
        break;
    default:
        // Pushing back lets the caller check for 'z' and '_' next; kind tells a normal result
        // apart from an error result.
        pushBack();
        return nullptr;
    }
    return withChild(kind, make(NodeKind::ImplConvention, attribute));
}

} // namespace symbolication::demangling
