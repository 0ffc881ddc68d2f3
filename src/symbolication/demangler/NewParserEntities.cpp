// Entities, thunks, witnesses, metadata and specialisations of the newer ("_T0") scheme.
#include "symbolication/demangler/NewParser.h"

#include "symbolication/demangler/NodeKinds.h"
#include "symbolication/demangler/ValueWitnesses.h"

#include <string>
#include <utility>

namespace symbolication::demangling {
namespace {} // namespace

// ---- functions and storage ----

Node* NewParser::demanglePlainFunction() {
    // Operands are popped in reverse of the order they were pushed. The optional generic signature
    // sits on top, then the function type, then any parameter labels, the declared name and the
    // context at the bottom.
    Node* signature = pop(NodeKind::DependentGenericSignature);
    Node* functionType = popFunctionType(NodeKind::FunctionType);
    Node* labels = popFunctionParamLabels(functionType);
    // When there is a signature, the function type is rebuilt as
    // Type(DependentGenericType(signature, type)) so that the signature prints with it. If the
    // type was missing, the rebuilt node is missing as well.
    if (signature) {
        functionType = type(withChildren(NodeKind::DependentGenericType, signature, functionType));
    }
    // popIf leaves the stack untouched when the top is not a declaration name. A missing name then
    // makes the Function node missing, under the construction rule.
    Node* name = popIf(kinds::IsDeclName);
    Node* context = popContext();
    Node* function = withChildren(NodeKind::Function, context, name);
    // Labels are optional, so the children end up in the order context, name, [labels], type.
    if (labels) {
        function = addChild(function, labels);
    }
    return addChild(function, functionType);
}

// The character after the operator chooses the entity kind and which operands it takes.
// Destructors, deallocators, ivar hooks and initializers take only a context. Allocators and
// constructors take a type with an optional private name. Closures take an index from the text
// plus a type. Default-argument initializers take only an index.
Node* NewParser::demangleFunctionEntity() {
    enum class Args { None, TypeAndMaybePrivateName, TypeAndIndex, Index };
    Args args = Args::None;
    NodeKind kind;
    switch (nextChar()) {
    case 'D':
        kind = NodeKind::Deallocator;
        break;
    case 'd':
        kind = NodeKind::Destructor;
        break;
    case 'E':
        kind = NodeKind::IVarDestroyer;
        break;
    case 'e':
        kind = NodeKind::IVarInitializer;
        break;
    case 'i':
        kind = NodeKind::Initializer;
        break;
    case 'C':
        kind = NodeKind::Allocator;
        args = Args::TypeAndMaybePrivateName;
        break;
    case 'c':
        kind = NodeKind::Constructor;
        args = Args::TypeAndMaybePrivateName;
        break;
    case 'U':
        kind = NodeKind::ExplicitClosure;
        args = Args::TypeAndIndex;
        break;
    case 'u':
        kind = NodeKind::ImplicitClosure;
        args = Args::TypeAndIndex;
        break;
    case 'A':
        kind = NodeKind::DefaultArgumentInitializer;
        args = Args::Index;
        break;
    default:
        return nullptr;
    }
    Node* nameOrIndex = nullptr;
    Node* paramType = nullptr;
    Node* labels = nullptr;
    // Every extra operand is gathered before popContext because it sits above the context on the
    // stack. Popping the context first would take the wrong node.
    switch (args) {
    case Args::None:
        break;
    case Args::TypeAndMaybePrivateName:
        // The private name is optional. When none is popped, it is simply not added.
        nameOrIndex = pop(NodeKind::PrivateDeclName);
        paramType = pop(NodeKind::Type);
        labels = popFunctionParamLabels(paramType);
        break;
    // For closures the index is read from the text that follows the operator, not from the stack.
    // Only the type is popped.
    case Args::TypeAndIndex:
        nameOrIndex = demangleIndexAsNode();
        paramType = pop(NodeKind::Type);
        break;
    case Args::Index:
        nameOrIndex = demangleIndexAsNode();
        break;
    }
    Node* entity = withChild(kind, popContext());
    switch (args) {
    case Args::None:
        return entity;
    case Args::Index:
        return addChild(entity, nameOrIndex);
    // Constructor children come out as context, [labels], type, [private name].
    case Args::TypeAndMaybePrivateName:
        if (entity && labels) {
            entity = addChild(entity, labels);
        }
        entity = addChild(entity, paramType);
        return entity && nameOrIndex ? addChild(entity, nameOrIndex) : entity;
    case Args::TypeAndIndex:
        // Closure children are context, index, type.
        return addChild(addChild(entity, nameOrIndex), paramType);
    }
    // Only reached if args held a value outside the enum. Every listed case returns above.
    return nullptr;
}

// Same stack shape as a plain function without a generic signature: type on top, then labels, name
// and context. Used for variables, with the accessor character read afterwards.
Node* NewParser::demangleEntity(NodeKind kind) {
    Node* entityType = pop(NodeKind::Type);
    Node* labels = popFunctionParamLabels(entityType);
    Node* name = popIf(kinds::IsDeclName);
    Node* context = popContext();
    Node* entity = withChildren(kind, context, name);
    if (labels) {
        entity = addChild(entity, labels);
    }
    return addChild(entity, entityType);
}

Node* NewParser::demangleVariable() {
    return demangleAccessor(demangleEntity(NodeKind::Variable));
}

// A subscript has no name of its own. An optional private name lies above its type, which lies
// above any labels and the context. Children become context, [labels], type, [private name].
Node* NewParser::demangleSubscript() {
    Node* privateName = pop(NodeKind::PrivateDeclName);
    Node* subscriptType = pop(NodeKind::Type);
    Node* labels = popFunctionParamLabels(subscriptType);
    Node* subscript = withChild(NodeKind::Subscript, popContext());
    if (subscript && labels) {
        subscript = addChild(subscript, labels);
    }
    subscript = addChild(subscript, subscriptType);
    if (subscript && privateName) {
        subscript = addChild(subscript, privateName);
    }
    return demangleAccessor(subscript);
}

// One character, or two for the 'a' and 'l' addressor families, picks the accessor that wraps the
// storage. For example "g" gives Getter(storage), and "au" gives UnsafeMutableAddressor(storage).
// Case matters: 'P' after 'a' is the pinning mutable addressor, while 'p' after 'l' is the
// immutable one. A missing storage makes the accessor missing.
Node* NewParser::demangleAccessor(Node* storage) {
    NodeKind kind;
    switch (nextChar()) {
    case 'm':
        kind = NodeKind::MaterializeForSet;
        break;
    case 's':
        kind = NodeKind::Setter;
        break;
    case 'g':
        kind = NodeKind::Getter;
        break;
    case 'G':
        kind = NodeKind::GlobalGetter;
        break;
    case 'w':
        kind = NodeKind::WillSet;
        break;
    case 'W':
        kind = NodeKind::DidSet;
        break;
    case 'a':
        switch (nextChar()) {
        case 'O':
            kind = NodeKind::OwningMutableAddressor;
            break;
        case 'o':
            kind = NodeKind::NativeOwningMutableAddressor;
            break;
        case 'P':
            kind = NodeKind::NativePinningMutableAddressor;
            break;
        case 'u':
            kind = NodeKind::UnsafeMutableAddressor;
            break;
        default:
            return nullptr;
        }
        break;
    case 'l':
        switch (nextChar()) {
        case 'O':
            kind = NodeKind::OwningAddressor;
            break;
        case 'o':
            kind = NodeKind::NativeOwningAddressor;
            break;
        case 'p':
            kind = NodeKind::NativePinningAddressor;
            break;
        case 'u':
            kind = NodeKind::UnsafeAddressor;
            break;
        default:
            return nullptr;
        }
        break;
    case 'p':
        return storage; // the storage itself
    default:
        return nullptr;
    }
    return withChild(kind, storage);
}

// ---- thunks ----

Node* NewParser::demangleThunkOrSpecialization() {
    // c is kept so the reabstraction case can tell 'R' from 'r'. The attribute and forwarder
    // letters pop nothing and return a bare node, leaving the stack for the caller to combine.
    switch (char c = nextChar()) {
    case 'c':
        return withChild(NodeKind::CurryThunk, popIf(kinds::IsEntity));
    case 'j':
        return withChild(NodeKind::DispatchThunk, popIf(kinds::IsEntity));
    case 'q':
        return withChild(NodeKind::MethodDescriptor, popIf(kinds::IsEntity));
    case 'o':
        return make(NodeKind::ObjCAttribute);
    case 'O':
        return make(NodeKind::NonObjCAttribute);
    case 'D':
        return make(NodeKind::DynamicAttribute);
    case 'd':
        return make(NodeKind::DirectMethodReferenceAttribute);
    case 'a':
        return make(NodeKind::PartialApplyObjCForwarder);
    case 'A':
        return make(NodeKind::PartialApplyForwarder);
    case 'm':
        return make(NodeKind::MergedFunction);
    case 'V': {
        // The base entity is on top, with the derived one below it. The children are swapped so
        // that the derived entity comes first.
        Node* base = popIf(kinds::IsEntity);
        Node* derived = popIf(kinds::IsEntity);
        return withChildren(NodeKind::VTableThunk, derived, base);
    }
    case 'W': {
        // The witnessing entity lies above the conformance it belongs to. The children are
        // conformance, then entity.
        Node* entity = popIf(kinds::IsEntity);
        Node* conformance = popProtocolConformance();
        return withChildren(NodeKind::ProtocolWitness, conformance, entity);
    }
    case 'R':
    case 'r':
        return demangleReabstractionThunk(c == 'R');
    case 'g':
        return demangleGenericSpecialization(NodeKind::GenericSpecialization);
    case 'G':
        return demangleGenericSpecialization(NodeKind::GenericSpecializationNotReAbstracted);
    case 'f':
        return demangleFunctionSpecialization();
    case 'v':
        return demangleOutlinedVariable();
    case 'e':
        return demangleBridgedMethod();
    default:
        return nullptr;
    }
}

// Children: the optional signature, the type on top of the stack (what the thunk
// produces), then the one below it (what it takes).
Node* NewParser::demangleReabstractionThunk(bool helper) {
    Node* thunk = make(helper ? NodeKind::ReabstractionThunkHelper : NodeKind::ReabstractionThunk);
    // The signature is optional; without one the thunk has just the two types.
    if (Node* signature = pop(NodeKind::DependentGenericSignature)) {
        thunk = addChild(thunk, signature);
    }
    thunk = addChild(thunk, pop(NodeKind::Type));
    return addChild(thunk, pop(NodeKind::Type));
}

// The index comes from the text. A negative result marks a malformed index and is rejected before
// the cast, so it never turns into a huge unsigned value. A following 'r' marks the object as
// read-only.
Node* NewParser::demangleOutlinedVariable() {
    int index = demangleIndex();
    if (index < 0) {
        return nullptr;
    }
    return makeIndexed(nextIf('r') ? NodeKind::OutlinedReadOnlyObject : NodeKind::OutlinedVariable,
                       static_cast<std::uint64_t>(index));
}

Node* NewParser::demangleBridgedMethod() {
    // A leading '_' would mean an empty parameter list, which is rejected.
    if (nextIf('_')) {
        return nullptr;
    }
    char kind = nextChar();
    if (kind != 'p' && kind != 'a' && kind != 'm') {
        return nullptr;
    }
    // The text keeps the kind letter followed by each 'n'/'b' letter. For example "pnb_" gives
    // "pnb". If the input ends before the '_', nextChar yields 0, which is neither letter, so the
    // loop fails instead of spinning.
    std::string params(1, kind);
    while (!nextIf('_')) {
        char c = nextChar();
        if (c != 'n' && c != 'b') {
            return nullptr;
        }
        params.push_back(c);
    }
    return make(NodeKind::OutlinedBridgedMethod, params);
}

// ---- witnesses and metadata ----

Node* NewParser::demangleWitness() {
    // One letter picks the witness or table kind and which operand it pops. Most of them pop a
    // protocol conformance, some pop a type, and some pop an entity.
    switch (nextChar()) {
    case 'C':
        return withChild(NodeKind::EnumCase, popIf(kinds::IsEntity));
    case 'V':
        return withChild(NodeKind::ValueWitnessTable, pop(NodeKind::Type));
    case 'v': {
        std::string_view directness;
        switch (nextChar()) {
        case 'd':
            directness = "direct";
            break;
        case 'i':
            directness = "indirect";
            break;
        default:
            return nullptr;
        }
        return withChildren(NodeKind::FieldOffset, make(NodeKind::Directness, directness),
                            popIf(kinds::IsEntity));
    }
    case 'P':
        return withChild(NodeKind::ProtocolWitnessTable, popProtocolConformance());
    case 'p':
        return withChild(NodeKind::ProtocolWitnessTablePattern, popProtocolConformance());
    case 'G':
        return withChild(NodeKind::GenericProtocolWitnessTable, popProtocolConformance());
    case 'I':
        return withChild(NodeKind::GenericProtocolWitnessTableInstantiationFunction,
                         popProtocolConformance());
    case 'r':
        return withChild(NodeKind::ResilientProtocolWitnessTable, popProtocolConformance());
    case 'l':
    case 'L': {
        // Re-reads the character just consumed to tell 'l' (accessor) from 'L' (cache variable). A
        // case only matched if a real character was consumed, so pos_ is at least 1.
        bool accessor = text_[pos_ - 1] == 'l';
        // The conformance is on top and the conforming type below. The children follow push order:
        // type, then conformance.
        Node* conformance = popProtocolConformance();
        Node* conforming = pop(NodeKind::Type);
        return withChildren(accessor ? NodeKind::LazyProtocolWitnessTableAccessor
                                     : NodeKind::LazyProtocolWitnessTableCacheVariable,
                            conforming, conformance);
    }
    case 'a':
        return withChild(NodeKind::ProtocolWitnessTableAccessor, popProtocolConformance());
    case 't': {
        // The associated type's name lies above the conformance.
        Node* name = popIf(kinds::IsDeclName);
        Node* conformance = popProtocolConformance();
        return withChildren(NodeKind::AssociatedTypeMetadataAccessor, conformance, name);
    }
    case 'T': {
        // Three operands, top first: the protocol type, the associated-type path, then the
        // conformance. The children are rebuilt in push order: conformance, path, protocol.
        Node* protocol = pop(NodeKind::Type);
        Node* path = popAssocTypePath();
        Node* conformance = popProtocolConformance();
        return withChildren(NodeKind::AssociatedTypeWitnessTableAccessor, conformance, path,
                            protocol);
    }
    case 'O':
        return demangleOutlinedOperation();
    default:
        return nullptr;
    }
}

// An upper- and lower-case letter pair maps to the same operation for b/c/d/f/h. Each operation
// wraps the Type popped from the stack.
Node* NewParser::demangleOutlinedOperation() {
    NodeKind kind;
    switch (nextChar()) {
    case 'y':
        kind = NodeKind::OutlinedCopy;
        break;
    case 'e':
        kind = NodeKind::OutlinedConsume;
        break;
    case 'r':
        kind = NodeKind::OutlinedRetain;
        break;
    case 's':
        kind = NodeKind::OutlinedRelease;
        break;
    case 'b':
    case 'B':
        kind = NodeKind::OutlinedInitializeWithTake;
        break;
    case 'c':
    case 'C':
        kind = NodeKind::OutlinedInitializeWithCopy;
        break;
    case 'd':
    case 'D':
        kind = NodeKind::OutlinedAssignWithTake;
        break;
    case 'f':
    case 'F':
        kind = NodeKind::OutlinedAssignWithCopy;
        break;
    case 'h':
    case 'H':
        kind = NodeKind::OutlinedDestroy;
        break;
    default:
        return nullptr;
    }
    return withChild(kind, pop(NodeKind::Type));
}

Node* NewParser::demangleValueWitness() {
    std::string code;
    // The witness code is exactly two characters. At the end of input nextChar supplies NULs
    // instead of failing here, and the lookup decides.
    code.push_back(nextChar());
    code.push_back(nextChar());
    // An unknown code fails before anything is popped, so the stack stays as it was. On success
    // the looked-up name becomes the node's text.
    if (const auto name = ValueWitnessFor(code)) {
        Node* node = withChild(NodeKind::ValueWitness, pop(NodeKind::Type));
        if (node) {
            node->text = std::string(*name);
        }
        return node;
    }
    return nullptr;
}

Node* NewParser::demangleMetatype() {
    // Every letter in this table just wraps a popped Type. It is searched first, and the switch
    // below handles the letters whose operands differ.
    static constexpr std::array<std::pair<char, NodeKind>, 10> kOfType{{
        {'a', NodeKind::TypeMetadataAccessFunction},
        {'B', NodeKind::ReflectionMetadataBuiltinDescriptor},
        {'f', NodeKind::FullTypeMetadata},
        {'F', NodeKind::ReflectionMetadataFieldDescriptor},
        {'L', NodeKind::TypeMetadataLazyCache},
        {'m', NodeKind::Metaclass},
        {'n', NodeKind::NominalTypeDescriptor},
        {'o', NodeKind::ClassMetadataBaseOffset},
        {'P', NodeKind::GenericTypeMetadataPattern},
        {'u', NodeKind::MethodLookupFunction},
    }};
    char c = nextChar();
    for (const auto& [code, kind] : kOfType) {
        if (c == code) {
            return withChild(kind, pop(NodeKind::Type));
        }
    }
    switch (c) {
    case 'A':
        return withChild(NodeKind::ReflectionMetadataAssocTypeDescriptor, popProtocolConformance());
    case 'c':
        return withChild(NodeKind::ProtocolConformanceDescriptor, popProtocolConformance());
    case 'C': {
        // The superclass descriptor wraps the nominal node inside the Type, not the Type wrapper
        // itself. It fails unless that inner node is a generic-capable nominal kind.
        Node* t = pop(NodeKind::Type);
        if (t == nullptr || !kinds::IsAnyGeneric(t->child(0)->kind)) {
            return nullptr;
        }
        return withChild(NodeKind::ReflectionMetadataSuperclassDescriptor, t->child(0));
    }
    case 'p':
        return withChild(NodeKind::ProtocolDescriptor, popProtocol());
    case 'V':
        return withChild(NodeKind::PropertyDescriptor, popIf(kinds::IsEntity));
    default:
        return nullptr;
    }
}

// ---- specialisations ----

Node* NewParser::demangleSpecializationAttributes(NodeKind kind) {
    // An optional 'q' marks fragility, then exactly one digit gives the pass ID. For example "q3"
    // gives fragile, pass 3. At end of input nextChar's 0 becomes -48 and is rejected.
    bool fragile = nextIf('q');
    int passID = nextChar() - '0';
    if (passID < 0 || passID > 9) {
        return nullptr;
    }
    Node* specialization = make(kind);
    if (fragile) {
        specialization = addChild(specialization, make(NodeKind::SpecializationIsFragile));
    }
    return addChild(specialization, makeIndexed(NodeKind::SpecializationPassID,
                                                static_cast<std::uint64_t>(passID)));
}

Node* NewParser::demangleGenericSpecialization(NodeKind kind) {
    Node* specialization = demangleSpecializationAttributes(kind);
    // The type list is only popped once the attributes parsed. Each listed type then becomes its
    // own GenericSpecializationParam child, in list order.
    Node* types = specialization ? popTypeList() : nullptr;
    if (types == nullptr) {
        return nullptr;
    }
    for (Node* t : types->children) {
        specialization =
            addChild(specialization, withChild(NodeKind::GenericSpecializationParam, t));
    }
    return specialization;
}

// Parameters are read until '_', then one return entry unless 'n' follows. For example, after the
// pass digit, "nc_n" gives an unchanged parameter, a closure-prop parameter and no return entry.
Node* NewParser::demangleFunctionSpecialization() {
    Node* specialization =
        demangleSpecializationAttributes(NodeKind::FunctionSignatureSpecialization);
    std::vector<Node*> params;
    // An unterminated list reaches the end, where nextChar's 0 matches no parameter letter. That
    // fails the whole specialization.
    while (specialization && !nextIf('_')) {
        Node* param = demangleFuncSpecParam(NodeKind::FunctionSignatureSpecializationParam);
        if (param == nullptr) {
            return nullptr;
        }
        params.push_back(param);
    }
    if (specialization && !nextIf('n')) {
        Node* result = demangleFuncSpecParam(NodeKind::FunctionSignatureSpecializationReturn);
        if (result == nullptr) {
            return nullptr;
        }
        params.push_back(result);
    }
    if (specialization == nullptr) {
        return nullptr;
    }
    // Payloads (names, captured types) sit on the stack, the last parameter's on top.
    for (auto it = params.rbegin(); it != params.rend(); ++it) {
        // Any parameter whose payload is missing or malformed fails the whole specialization, so
        // no half-built node is returned.
        if (!attachSpecializationParamPayloads(*it)) {
            return nullptr;
        }
    }
    // Children are added in text order, after every payload has been attached.
    for (Node* param : params) {
        specialization = addChild(specialization, param);
    }
    return specialization;
}

// Only constant-prop function, global and string parameters and closure-prop parameters carry
// payloads on the stack. A parameter from 'n' has no kind child, and so does the return entry, so
// both are skipped. Integer and float constants already got their payload from the text.
bool NewParser::attachSpecializationParamPayloads(Node* param) {
    if (param->kind != NodeKind::FunctionSignatureSpecializationParam || param->size() == 0) {
        return true;
    }
    std::uint64_t kind = param->child(0)->index;
    if (kind != param_kind::kConstantPropFunction && kind != param_kind::kConstantPropGlobal &&
        kind != param_kind::kConstantPropString && kind != param_kind::kClosureProp) {
        return true;
    }
    std::vector<Node*> types;
    // Types may sit above the name only for closure-prop parameters; any Type above a
    // constant-prop name fails. Types come off top first and are re-added reversed, so the
    // children keep push order.
    while (Node* t = pop(NodeKind::Type)) {
        if (kind != param_kind::kClosureProp) {
            return false;
        }
        types.push_back(t);
    }
    Node* name = pop(NodeKind::Identifier);
    if (name == nullptr) {
        return false;
    }
    std::string_view text = name->text;
    // For example, identifier "_1abc" becomes payload "1abc". Only one underscore is removed.
    if (kind == param_kind::kConstantPropString && text.starts_with('_')) {
        text.remove_prefix(1); // escapes a leading digit or underscore
    }
    if (!NodeArena::add(param, make(NodeKind::FunctionSignatureSpecializationParamPayload, text))) {
        return false;
    }
    for (auto it = types.rbegin(); it != types.rend(); ++it) {
        if (!NodeArena::add(param, *it)) {
            return false;
        }
    }
    return true;
}

Node* NewParser::demangleFuncSpecParam(NodeKind kind) {
    // 'n' returns the parameter with no kind child. That is why payload attachment checks for an
    // empty node.
    Node* param = make(kind);
    char c = nextChar();
    switch (c) {
    case 'n':
        return param;
    case 'c':
        return addChild(param, makeIndexed(NodeKind::FunctionSignatureSpecializationParamKind,
                                           param_kind::kClosureProp));
    case 'p':
        return demangleConstantPropParam(param);
    case 'x':
        return addChild(param, makeIndexed(NodeKind::FunctionSignatureSpecializationParamKind,
                                           param_kind::kExploded));
    case 'i':
        return addChild(param, makeIndexed(NodeKind::FunctionSignatureSpecializationParamKind,
                                           param_kind::kBoxToValue));
    case 's':
        return addChild(param, makeIndexed(NodeKind::FunctionSignatureSpecializationParamKind,
                                           param_kind::kBoxToStack));
    case 'e':
    case 'd':
    case 'g':
    case 'o':
        return demangleOptionSetParam(param, c);
    default:
        return nullptr;
    }
}

// 'f', 'g' and 's' record only the kind here; their identifier payload is attached later from the
// stack. 'i' and 'd' read decimal digits straight from the text, so "pi42" gives an integer
// constant with payload "42". The digits are kept as text, so no length overflows a number. A
// string constant first records its encoding letter as a payload.
Node* NewParser::demangleConstantPropParam(Node* param) {
    auto addKind = [&](std::uint64_t kind) {
        return addChild(param,
                        makeIndexed(NodeKind::FunctionSignatureSpecializationParamKind, kind));
    };
    switch (nextChar()) {
    case 'f':
        return addKind(param_kind::kConstantPropFunction);
    case 'g':
        return addKind(param_kind::kConstantPropGlobal);
    case 'i':
    case 'd': {
        // Re-reads the consumed character to tell the integer case from the float case.
        bool integer = text_[pos_ - 1] == 'i';
        param =
            addKind(integer ? param_kind::kConstantPropInteger : param_kind::kConstantPropFloat);
        std::string digits;
        while (peekChar() >= '0' && peekChar() <= '9') {
            digits.push_back(nextChar());
        }
        if (digits.empty()) {
            return nullptr;
        }
        return addChild(param, make(NodeKind::FunctionSignatureSpecializationParamPayload, digits));
    }
    case 's': {
        std::string_view encoding;
        switch (nextChar()) {
        case 'b':
            encoding = "u8";
            break;
        case 'w':
            encoding = "u16";
            break;
        case 'c':
            encoding = "objc";
            break;
        default:
            return nullptr;
        }
        param = addKind(param_kind::kConstantPropString);
        return addChild(param,
                        make(NodeKind::FunctionSignatureSpecializationParamPayload, encoding));
    }
    default:
        return nullptr;
    }
}

// Flags combine by OR, and only in a fixed order: 'e' may be followed by D, G, O, 'd' by G, O, and
// any of them by X. For example "eGX" gives ExistentialToGeneric|OwnedToGuaranteed|Exploded. A
// letter out of order is left unread and then fails as the next parameter.
Node* NewParser::demangleOptionSetParam(Node* param, char first) {
    std::uint64_t value = 0;
    switch (first) {
    case 'e':
        value = param_kind::kExistentialToGeneric;
        if (nextIf('D')) {
            value |= param_kind::kDead;
        }
        if (nextIf('G')) {
            value |= param_kind::kOwnedToGuaranteed;
        }
        if (nextIf('O')) {
            value |= param_kind::kGuaranteedToOwned;
        }
        break;
    case 'd':
        value = param_kind::kDead;
        if (nextIf('G')) {
            value |= param_kind::kOwnedToGuaranteed;
        }
        if (nextIf('O')) {
            value |= param_kind::kGuaranteedToOwned;
        }
        break;
    case 'g':
        value = param_kind::kOwnedToGuaranteed;
        break;
    // The caller passes only 'e', 'd', 'g' or 'o', so the default is the 'o' case.
    default:
        value = param_kind::kGuaranteedToOwned;
        break;
    }
    if (nextIf('X')) {
        value |= param_kind::kExploded;
    }
    return addChild(param, makeIndexed(NodeKind::FunctionSignatureSpecializationParamKind, value));
}

} // namespace symbolication::demangling
