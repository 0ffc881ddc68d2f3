// Types, generic signatures and lowered function types of the older mangling scheme.
#include "symbolication/demangler/OldParser.h"

#include <array>
#include <string>
#include <utility>

namespace symbolication::demangling {
namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Tuple element labels are plain or operator identifiers.
bool IsStartOfIdentifier(char c) {
    return IsDigit(c) || c == 'o';
}

NodeKind NominalKindFor(char c) {
    switch (c) {
    case 'C':
        return NodeKind::Class;
    case 'V':
        return NodeKind::Structure;
    default:
        return NodeKind::Enum;
    }
}

// Selects which column of kImplConventions applies: the callee, a parameter or a result.
enum class ConventionUse { Callee, Parameter, Result };

struct ImplConventionName {
    char code;
    std::string_view callee;
    std::string_view parameter;
    std::string_view result;
};

// Each row maps a convention code to its spelling for each use. An empty string means the code is
// not valid in that use, and parseImplParameterOrResult rejects it, so 'a' is accepted only for
// results.
constexpr std::array<ImplConventionName, 10> kImplConventions{{
    {'a', "", "", "@autoreleased"},
    {'d', "@callee_unowned", "@unowned", "@unowned"},
    {'D', "", "", "@unowned_inner_pointer"},
    {'g', "@callee_guaranteed", "@guaranteed", ""},
    {'e', "", "@deallocating", ""},
    {'i', "", "@in", "@out"},
    {'G', "", "@in_guaranteed", ""},
    {'l', "", "@inout", ""},
    {'L', "", "@inout_aliasable", ""},
    {'o', "@callee_owned", "@owned", "@owned"},
}};

std::string_view ConventionName(const ImplConventionName& c, ConventionUse use) {
    switch (use) {
    case ConventionUse::Callee:
        return c.callee;
    case ConventionUse::Parameter:
        return c.parameter;
    case ConventionUse::Result:
        return c.result;
    }
    // Reached only for a value outside the enumeration; the caller treats the empty name as
    // invalid.
    return {};
}

} // namespace

Node* OldParser::parseType() {
    // Wraps the bare type node in a Type node; parseTypeImpl returns the inner node directly.
    return wrapType(parseTypeImpl());
}

Node* OldParser::parseTypeImpl() {
    // The guard is created before the depth test so its destructor runs on every path; each nested
    // type reached through parseType or parseTypeImpl adds a level.
    DepthGuard guard(*this);
    char c = 0;
    if (guard.tooDeep() || !next(c)) {
        return nullptr;
    }
    switch (c) {
    case 'B':
        return parseBuiltinType();
    case 'a':
        return parseDeclaration(NodeKind::TypeAlias);
    case 'b':
        return parseFunctionType(NodeKind::ObjCBlock);
    case 'c':
        return parseFunctionType(NodeKind::CFunctionPointer);
    case 'D':
        return wrap(NodeKind::DynamicSelf, parseType());
    case 'E':
        return nextIf("RR") ? make(NodeKind::ErrorType) : nullptr;
    case 'F':
        return parseFunctionType(NodeKind::FunctionType);
    case 'f':
        return parseFunctionType(NodeKind::UncurriedFunctionType);
    case 'G':
        return parseBoundGenericType();
    case 'K':
        return parseFunctionType(NodeKind::AutoClosureType);
    case 'M':
        return wrap(NodeKind::Metatype, parseType());
    case 'P':
        // After 'P', a following 'M' means an existential metatype; otherwise the characters begin
        // a protocol list.
        return nextIf('M') ? wrap(NodeKind::ExistentialMetatype, parseType()) : parseProtocolList();
    case 'Q':
        // 'Q' followed by 'u' is an opaque return type; any other character after 'Q' is read as
        // an archetype.
        return nextIf('u') ? make(NodeKind::OpaqueReturnType) : parseArchetype();
    case 'q':
        return parseDependentType();
    case 'x':
        // 'x' is shorthand for the first generic parameter, at depth 0 and index 0.
        return genericParam(0, 0);
    case 'w':
        return parseAssociatedTypeSimple();
    case 'W':
        return parseAssociatedTypeCompound();
    case 'R':
        // Uses parseTypeImpl so the InOut node wraps the bare type; the caller of parseType adds
        // the Type wrapper once, around InOut.
        return wrap(NodeKind::InOut, parseTypeImpl());
    case 'S':
        return parseSubstitutionIndex();
    case 'T':
        return parseTuple(false);
    case 't':
        return parseTuple(true);
    case 'u': {
        Node* signature = parseGenericSignature();
        // The signature is read first, and the type it constrains is parsed only when the
        // signature succeeded.
        return wrap2(NodeKind::DependentGenericType, signature, signature ? parseType() : nullptr);
    }
    case 'X':
        return parseExtendedType();
    case 'C':
    case 'V':
    case 'O':
        // NominalKindFor maps 'C' and 'V' and defaults to Enum, which here is reached only for
        // 'O'.
        return parseDeclaration(NominalKindFor(c));
    default:
        return nullptr;
    }
}

Node* OldParser::parseBuiltinType() {
    // Single-letter builtins with fixed names; the loop below accepts the first matching code.
    static constexpr std::array<std::pair<char, std::string_view>, 7> kFixed{{
        {'b', "Builtin.BridgeObject"},
        {'B', "Builtin.UnsafeValueBuffer"},
        {'O', "Builtin.UnknownObject"},
        {'o', "Builtin.NativeObject"},
        {'p', "Builtin.RawPointer"},
        {'t', "Builtin.SILToken"},
        {'w', "Builtin.Word"},
    }};
    std::uint64_t size = 0;
    if (nextIf('f')) {
        // Example: if parseBuiltinSize yields 64, the name is "Builtin.FPIEEE64"; after 'i', the
        // same size gives "Builtin.Int64".
        return parseBuiltinSize(size)
                   ? make(NodeKind::BuiltinTypeName, "Builtin.FPIEEE" + std::to_string(size))
                   : nullptr;
    }
    if (nextIf('i')) {
        return parseBuiltinSize(size)
                   ? make(NodeKind::BuiltinTypeName, "Builtin.Int" + std::to_string(size))
                   : nullptr;
    }
    if (nextIf('v')) {
        return parseBuiltinVector();
    }
    for (const auto& [code, name] : kFixed) {
        if (nextIf(code)) {
            return make(NodeKind::BuiltinTypeName, name);
        }
    }
    return nullptr;
}

Node* OldParser::parseBuiltinVector() {
    std::uint64_t elements = 0;
    if (!parseNatural(elements) || !nextIf('B')) {
        return nullptr;
    }
    // Example: an element count of 4, then 'B', 'i' and a size of 32 builds "Builtin.Vec4xInt32".
    std::string name = "Builtin.Vec" + std::to_string(elements) + "x";
    std::uint64_t size = 0;
    if (nextIf('i')) {
        if (!parseBuiltinSize(size)) {
            return nullptr;
        }
        name += "Int" + std::to_string(size);
    } else if (nextIf('f')) {
        if (!parseBuiltinSize(size)) {
            return nullptr;
        }
        name += "FPIEEE" + std::to_string(size);
    } else if (nextIf('p')) {
        name += "RawPointer";
    } else {
        return nullptr;
    }
    return make(NodeKind::BuiltinTypeName, name);
}

Node* OldParser::parseExtendedType() {
    // Each 'X' form is chosen by the next character or pair; "PM" is tested as a pair, so a lone
    // 'P' matches nothing and fails.
    if (nextIf('b')) {
        return wrap(NodeKind::SILBoxType, parseType());
    }
    if (nextIf('M')) {
        Node* repr = parseMetatypeRepresentation();
        // The representation (@thin, @thick or @objc_metatype) comes before the instance type, and
        // the type is parsed only when a representation was found.
        return wrap2(NodeKind::Metatype, repr, repr ? parseType() : nullptr);
    }
    if (nextIf("PM")) {
        Node* repr = parseMetatypeRepresentation();
        return wrap2(NodeKind::ExistentialMetatype, repr, repr ? parseType() : nullptr);
    }
    if (nextIf('c')) {
        return parseProtocolListWithClass();
    }
    if (nextIf('l')) {
        return parseProtocolListWithAnyObject();
    }
    if (nextIf('f')) {
        return parseFunctionType(NodeKind::ThinFunctionType);
    }
    if (nextIf('o')) {
        return wrap(NodeKind::Unowned, parseType());
    }
    if (nextIf('u')) {
        return wrap(NodeKind::Unmanaged, parseType());
    }
    if (nextIf('w')) {
        return wrap(NodeKind::Weak, parseType());
    }
    if (nextIf('F')) {
        return parseImplFunctionType();
    }
    return nullptr;
}

Node* OldParser::parseMetatypeRepresentation() {
    if (nextIf('t')) {
        return make(NodeKind::MetatypeRepresentation, "@thin");
    }
    if (nextIf('T')) {
        return make(NodeKind::MetatypeRepresentation, "@thick");
    }
    if (nextIf('o')) {
        return make(NodeKind::MetatypeRepresentation, "@objc_metatype");
    }
    return nullptr;
}

Node* OldParser::parseFunctionType(NodeKind kind) {
    // An optional 'z' before the argument type marks a throwing function; the children end in the
    // order throws annotation, argument tuple, return type.
    bool throws = nextIf('z');
    Node* input = parseType();
    // The result type is read only if the argument type parsed.
    Node* output = input ? parseType() : nullptr;
    if (output == nullptr) {
        return nullptr;
    }
    Node* function = make(kind);
    if (throws && !NodeArena::add(function, make(NodeKind::ThrowsAnnotation))) {
        return nullptr;
    }
    if (!NodeArena::add(function, wrap(NodeKind::ArgumentTuple, input))) {
        return nullptr;
    }
    return NodeArena::add(function, wrap(NodeKind::ReturnType, output)) ? function : nullptr;
}

Node* OldParser::parseTuple(bool variadic) {
    Node* tuple = make(NodeKind::Tuple);
    Node* element = nullptr;
    while (!nextIf('_')) {
        // Running out of input before the closing '_' fails here, so an unterminated tuple cannot
        // loop forever.
        if (empty() || tuple == nullptr) {
            return nullptr;
        }
        element = make(NodeKind::TupleElement);
        // A label is parsed only when the next character can start one; otherwise the element
        // holds just its type.
        if (IsStartOfIdentifier(peek()) &&
            !NodeArena::add(element, parseIdentifier(NodeKind::TupleElementName, false))) {
            return nullptr;
        }
        if (!NodeArena::add(element, parseType()) || !NodeArena::add(tuple, element)) {
            return nullptr;
        }
    }
    // In a variadic tuple only the last element gets the marker; an empty variadic tuple gets
    // none.
    if (variadic && element && !NodeArena::add(element, make(NodeKind::VariadicMarker))) {
        return nullptr;
    }
    return tuple;
}

Node* OldParser::parseProtocolList() {
    Node* types = make(NodeKind::TypeList);
    // Protocol names are read until '_', so a lone "_" gives an empty list.
    while (!nextIf('_')) {
        if (!NodeArena::add(types, parseProtocolName())) {
            return nullptr;
        }
    }
    return wrap(NodeKind::ProtocolList, types);
}

Node* OldParser::parseProtocolListWithClass() {
    Node* protocols = parseProtocolList();
    // The protocol list comes first, then the class-constraining type, which is parsed only if the
    // list succeeded.
    return wrap2(NodeKind::ProtocolListWithClass, protocols, protocols ? parseType() : nullptr);
}

Node* OldParser::parseProtocolListWithAnyObject() {
    return wrap(NodeKind::ProtocolListWithAnyObject, parseProtocolList());
}

Node* OldParser::parseArchetype() {
    DepthGuard guard(*this);
    if (guard.tooDeep()) {
        return nullptr;
    }
    // Each leading 'Q' nests one more associated type reference around the inner archetype, and
    // each recursion adds a guarded level.
    if (nextIf('Q')) {
        Node* root = parseArchetype();
        return root ? makeAssociatedTypeRef(root) : nullptr;
    }
    if (nextIf('S')) {
        Node* root = parseSubstitutionIndex();
        return root ? makeAssociatedTypeRef(root) : nullptr;
    }
    if (nextIf('s')) {
        // 's' roots the reference at the Swift module.
        return makeAssociatedTypeRef(make(NodeKind::Module, "Swift"));
    }
    return nullptr;
}

Node* OldParser::makeAssociatedTypeRef(Node* root) {
    // The root is followed by the associated type's identifier; each successful reference is
    // appended to substitutions_.
    Node* ref = wrap2(NodeKind::AssociatedTypeRef, root, parseIdentifier());
    if (ref) {
        substitutions_.push_back(ref);
    }
    return ref;
}

Node* OldParser::parseDependentType() {
    char c = peek();
    if (c == '\0') {
        return nullptr;
    }
    // 'd', '_' or a digit starts a generic parameter index; anything else is a base type followed
    // by an associated type name.
    if (c != 'd' && c != '_' && !IsDigit(c)) {
        Node* base = parseType();
        Node* name = base ? parseIdentifier(NodeKind::DependentAssociatedTypeRef, false) : nullptr;
        return wrap2(NodeKind::DependentMemberType, base, name);
    }
    return parseGenericParamIndex();
}

// Example: with no prefix, if parseIndex yields 2, the result is depth 0, index 3. After 'd',
// parseIndex values 0 and 2 give depth 1, index 2.
Node* OldParser::parseGenericParamIndex() {
    std::uint64_t depth = 0;
    std::uint64_t index = 0;
    if (nextIf('d')) {
        if (!parseIndex(depth) || !parseIndex(index)) {
            return nullptr;
        }
        ++depth;
    } else if (nextIf('x')) {
        depth = 0;
        index = 0;
    } else {
        if (!parseIndex(index)) {
            return nullptr;
        }
        ++index;
    }
    return genericParam(depth, index);
}

Node* OldParser::genericParam(std::uint64_t depth, std::uint64_t index) {
    return wrap2(NodeKind::DependentGenericParamType, make(NodeKind::Index, depth),
                 make(NodeKind::Index, index));
}

Node* OldParser::parseAssociatedTypeSimple() {
    // Exactly one member step is taken on the wrapped base.
    Node* base = parseGenericParamIndex();
    return base ? parseDependentMemberTypeName(wrapType(base)) : nullptr;
}

Node* OldParser::parseAssociatedTypeCompound() {
    Node* base = parseGenericParamIndex();
    // Member names are applied repeatedly until '_', each result becoming the base of the next, so
    // two names give one DependentMemberType nested inside another.
    while (base && !nextIf('_')) {
        base = parseDependentMemberTypeName(wrapType(base));
    }
    return base;
}

Node* OldParser::parseDependentMemberTypeName(Node* base) {
    if (base == nullptr) {
        return nullptr;
    }
    Node* assoc = nullptr;
    if (nextIf('S')) {
        assoc = parseSubstitutionIndex();
        // A substitution is accepted only if it is already an associated type reference.
        if (assoc == nullptr || assoc->kind != NodeKind::DependentAssociatedTypeRef) {
            return nullptr;
        }
    } else {
        Node* protocol = nullptr;
        // An optional 'P' protocol qualifier is attached as a child of the associated type
        // reference.
        if (nextIf('P') && (protocol = parseProtocolName()) == nullptr) {
            return nullptr;
        }
        assoc = parseIdentifier(NodeKind::DependentAssociatedTypeRef, false);
        if (assoc == nullptr || (protocol && !NodeArena::add(assoc, protocol))) {
            return nullptr;
        }
        // Only references spelled out here are recorded; the 'S' branch appends nothing.
        substitutions_.push_back(assoc);
    }
    return wrap2(NodeKind::DependentMemberType, base, assoc);
}

// ---- generic signatures ----

Node* OldParser::parseGenericSignature(bool pseudogeneric) {
    Node* signature = make(pseudogeneric ? NodeKind::DependentPseudogenericSignature
                                         : NodeKind::DependentGenericSignature);
    if (signature == nullptr) {
        return nullptr;
    }
    bool sawCount = false;
    // Parameter counts are read until 'R' or 'r'. 'z' counts zero and an index n counts n + 1, so
    // an index of 1 means two parameters.
    while (peek() != 'R' && peek() != 'r') {
        std::uint64_t count = 0;
        if (nextIf('z')) {
            count = 0;
        } else if (parseIndex(count)) {
            count += 1;
        } else {
            return nullptr;
        }
        if (!NodeArena::add(signature, make(NodeKind::DependentGenericParamCount, count))) {
            return nullptr;
        }
        sawCount = true;
    }
    // No explicit count means exactly one parameter.
    if (!sawCount && !NodeArena::add(signature, make(NodeKind::DependentGenericParamCount, 1))) {
        return nullptr;
    }
    // 'r' right after the counts ends a signature without requirements; otherwise 'R' must open a
    // requirement list closed by 'r'.
    if (nextIf('r')) {
        return signature;
    }
    if (!nextIf('R')) {
        return nullptr;
    }
    while (!nextIf('r')) {
        if (!NodeArena::add(signature, parseGenericRequirement())) {
            return nullptr;
        }
    }
    return signature;
}

Node* OldParser::parseConstrainedType() {
    // The constrained type is a one-step member ('w'), a chained member ('W') or a bare generic
    // parameter.
    if (nextIf('w')) {
        return parseAssociatedTypeSimple();
    }
    if (nextIf('W')) {
        return parseAssociatedTypeCompound();
    }
    return parseGenericParamIndex();
}

Node* OldParser::parseGenericRequirement() {
    Node* constrained = parseConstrainedType();
    if (constrained == nullptr) {
        return nullptr;
    }
    // After the constrained type, 'z' introduces a same-type requirement and 'l' a layout
    // requirement.
    if (nextIf('z')) {
        return wrap2(NodeKind::DependentGenericSameTypeRequirement, constrained, parseType());
    }
    if (nextIf('l')) {
        return parseLayoutRequirement(constrained);
    }
    // A base class constraint is a class type; anything else names a protocol.
    Node* constraint = nullptr;
    // 'C' is only peeked, because parseType itself consumes the 'C' that begins a class type.
    if (peek() == 'C') {
        constraint = parseType();
    } else if (nextIf('S')) {
        constraint = wrapType(parseSubstitutedConstraint());
    } else {
        constraint = parseProtocolName();
    }
    return wrap2(NodeKind::DependentGenericConformanceRequirement, constrained, constraint);
}

// A substitution here is a protocol, a class, or the module of a protocol named next.
Node* OldParser::parseSubstitutedConstraint() {
    Node* sub = parseSubstitutionIndex();
    if (sub == nullptr) {
        return nullptr;
    }
    // A protocol or class is used as it is; a module means a protocol name in that module follows;
    // any other kind fails.
    if (sub->kind == NodeKind::Protocol || sub->kind == NodeKind::Class) {
        return sub;
    }
    return sub->kind == NodeKind::Module ? parseProtocolNameInContext(sub) : nullptr;
}

Node* OldParser::parseLayoutRequirement(Node* constrained) {
    char code = nextOneOf("URNTEeMm");
    if (code == '\0') {
        return nullptr;
    }
    Node* requirement = wrap2(NodeKind::DependentGenericLayoutRequirement, constrained,
                              make(NodeKind::Identifier, std::string(1, code)));
    if (requirement == nullptr) {
        return nullptr;
    }
    // 'E' and 'M' carry a size, then '_' and an alignment; 'e' and 'm' carry only a size; the
    // other codes carry nothing. Both numbers are read before either is added, and the size child
    // precedes the alignment child.
    bool hasSize = code == 'E' || code == 'e' || code == 'M' || code == 'm';
    bool hasAlignment = code == 'E' || code == 'M';
    std::uint64_t size = 0;
    std::uint64_t alignment = 0;
    if (hasSize && !parseNatural(size)) {
        return nullptr;
    }
    if (hasAlignment && (!nextIf('_') || !parseNatural(alignment))) {
        return nullptr;
    }
    if (hasSize && !NodeArena::add(requirement, make(NodeKind::Number, size))) {
        return nullptr;
    }
    if (hasAlignment && !NodeArena::add(requirement, make(NodeKind::Number, alignment))) {
        return nullptr;
    }
    return requirement;
}

// ---- lowered function types ----

Node* OldParser::parseImplFunctionType() {
    Node* type = make(NodeKind::ImplFunctionType);
    // Order: callee convention, optional attributes, '_', parameters up to '_', then results up to
    // '_'.
    if (type == nullptr || !parseImplCallee(type) || !parseImplAttributes(type) || !nextIf('_')) {
        return nullptr;
    }
    while (!nextIf('_')) {
        if (!NodeArena::add(type, parseImplParameterOrResult(NodeKind::ImplParameter))) {
            return nullptr;
        }
    }
    while (!nextIf('_')) {
        if (!NodeArena::add(type, parseImplParameterOrResult(NodeKind::ImplResult))) {
            return nullptr;
        }
    }
    return type;
}

bool OldParser::parseImplCallee(Node* type) {
    std::string_view attribute;
    // The callee is one of t, o, d or g; any other character fails the whole function type.
    if (nextIf('t')) {
        attribute = "@convention(thin)";
    } else if (nextIf('o')) {
        attribute = "@callee_owned";
    } else if (nextIf('d')) {
        attribute = "@callee_unowned";
    } else if (nextIf('g')) {
        attribute = "@callee_guaranteed";
    } else {
        return false;
    }
    return NodeArena::add(type, make(NodeKind::ImplConvention, attribute));
}

bool OldParser::parseImplAttributes(Node* type) {
    static constexpr std::array<std::pair<char, std::string_view>, 5> kConventions{{
        {'b', "@convention(block)"},
        {'c', "@convention(c)"},
        {'m', "@convention(method)"},
        {'O', "@convention(objc_method)"},
        {'w', "@convention(witness_method)"},
    }};
    // A 'C' must be followed by one of the table's codes. Once found is set, later codes are not
    // tried, so only one convention is consumed.
    if (nextIf('C')) {
        bool found = false;
        for (const auto& [code, name] : kConventions) {
            if (!found && nextIf(code)) {
                found = true;
                if (!NodeArena::add(type, make(NodeKind::ImplFunctionAttribute, name))) {
                    return false;
                }
            }
        }
        if (!found) {
            return false;
        }
    }
    // 'G' gives an ordinary generic signature and 'g' a pseudogeneric one.
    if (char c = nextOneOf("Gg")) {
        return NodeArena::add(type, parseGenericSignature(c == 'g'));
    }
    return true;
}

Node* OldParser::parseImplParameterOrResult(NodeKind kind) {
    // 'z' marks an error result and is rejected in the parameter list.
    if (nextIf('z')) {
        if (kind != NodeKind::ImplResult) {
            return nullptr;
        }
        kind = NodeKind::ImplErrorResult;
    }
    ConventionUse use =
        kind == NodeKind::ImplParameter ? ConventionUse::Parameter : ConventionUse::Result;
    std::string_view convention;
    for (const auto& c : kImplConventions) {
        // The first row whose code equals the next character supplies the name for this use; for
        // example 'i' gives "@in" as a parameter and "@out" as a result.
        if (peek() == c.code) {
            convention = ConventionName(c, use);
            break;
        }
    }
    // No matching row, or a row with an empty name for this use, fails without consuming the
    // convention code.
    if (convention.empty()) {
        return nullptr;
    }
    // A match means peek() returned a non-zero code, so the input is not empty and this drops
    // exactly that code.
    rest_.remove_prefix(1);
    Node* type = parseType();
    return wrap2(kind, make(NodeKind::ImplConvention, convention), type);
}

} // namespace symbolication::demangling
