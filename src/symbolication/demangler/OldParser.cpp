// Top level, entities, contexts and names of the older mangling scheme.
#include "symbolication/demangler/OldParser.h"

#include "symbolication/demangler/Punycode.h"
#include "symbolication/demangler/ValueWitnesses.h"

#include <array>
#include <optional>
#include <string>
#include <utility>

namespace symbolication::demangling {
namespace {

// Fixed module names produced by the 's' code and by the 'o' and 'C' substitution codes, built
// directly rather than parsed.
constexpr std::string_view kStdlibModule = "Swift";
constexpr std::string_view kObjCModule = "__C";
constexpr std::string_view kClangImporterModule = "__C_Synthesized";

// The nominal-type prefix letters; 'P' for protocols is not among them, though IsStartOfEntity
// accepts it.
bool IsStartOfNominalType(char c) {
    return c == 'C' || c == 'V' || c == 'O';
}

// Letters at which parseContext parses an entity instead of falling back to a module name.
bool IsStartOfEntity(char c) {
    switch (c) {
    case 'F':
    case 'I':
    case 'v':
    case 'P':
    case 's':
    case 'Z':
        return true;
    default:
        return IsStartOfNominalType(c);
    }
}

// Operator characters are mangled as letters; a blank marks a letter with no operator.
char OperatorChar(char c) {
    // Indexed by c - 'a', so only lowercase ASCII letters map. Anything else yields the blank that
    // parseOperatorName rejects.
    static constexpr std::string_view kTable = "& @/= >    <*!|+?%-~   ^ .";
    if (c < 'a' || c > 'z') {
        return ' ';
    }
    return kTable[static_cast<std::size_t>(c - 'a')];
}

} // namespace

// ---- cursor ----

bool OldParser::nextIf(char c) {
    // Like the other cursor helpers, this consumes input only on a match, so a failed test leaves
    // rest_ unchanged for the next alternative.
    if (rest_.empty() || rest_.front() != c) {
        return false;
    }
    rest_.remove_prefix(1);
    return true;
}

bool OldParser::nextIf(std::string_view s) {
    if (!rest_.starts_with(s)) {
        return false;
    }
    rest_.remove_prefix(s.size());
    return true;
}

char OldParser::nextOneOf(std::string_view chars) {
    // '\0' doubles as the no-match result, so a NUL byte in the input is never matched.
    char c = peek();
    if (c == '\0' || chars.find(c) == std::string_view::npos) {
        return '\0';
    }
    rest_.remove_prefix(1);
    return c;
}

bool OldParser::next(char& c) {
    // Takes one character of any value and fails only at the end of input.
    if (rest_.empty()) {
        return false;
    }
    c = rest_.front();
    rest_.remove_prefix(1);
    return true;
}

Node* OldParser::wrap(NodeKind kind, Node* child) {
    // A null child means an earlier parse failed, so the failure propagates as null instead of
    // building a node with a missing part.
    if (child == nullptr) {
        return nullptr;
    }
    Node* n = make(kind);
    return NodeArena::add(n, child) ? n : nullptr;
}

Node* OldParser::wrap2(NodeKind kind, Node* first, Node* second) {
    // The result is the new node only if the first child was non-null and NodeArena::add accepts
    // the second. Callers pass a null second child to signal its failure.
    Node* n = wrap(kind, first);
    return NodeArena::add(n, second) ? n : nullptr;
}

// ---- numbers and names ----

// Wraps around like the toolchain's demangler, so huge counts print the same way.
bool OldParser::parseNatural(std::uint64_t& value) {
    // Requires at least one digit and consumes every following digit; "12" gives 12.
    char c = peek();
    if (c < '0' || c > '9') {
        return false;
    }
    value = 0;
    while (c >= '0' && c <= '9') {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        rest_.remove_prefix(1);
        c = peek();
    }
    return true;
}

// Indices are biased by one: "_" is 0 and "N_" is N+1, so "0_" gives 1 and "3_" gives 4. Digits
// without the closing '_' fail but stay consumed.
bool OldParser::parseIndex(std::uint64_t& value) {
    if (nextIf('_')) {
        value = 0;
        return true;
    }
    if (parseNatural(value) && nextIf('_')) {
        ++value;
        return true;
    }
    return false;
}

bool OldParser::parseBuiltinSize(std::uint64_t& value) {
    // Unlike parseIndex, "N_" gives N itself and a lone '_' is rejected.
    return parseNatural(value) && nextIf('_');
}

Node* OldParser::parseIndexAsNode() {
    std::uint64_t index = 0;
    return parseIndex(index) ? make(NodeKind::Number, index) : nullptr;
}

// Reads [X][o<mode>]<length><bytes>, where 'X' marks a punycode-encoded body and 'o' plus one
// character marks an operator. "3foo" yields a node of the requested kind with text "foo".
Node* OldParser::parseIdentifier(NodeKind kind, bool allowOperator) {
    if (empty()) {
        return nullptr;
    }
    bool punycoded = nextIf('X');
    char operatorMode = 0;
    if (nextIf('o')) {
        if (!allowOperator || !next(operatorMode)) {
            return nullptr;
        }
    }
    std::uint64_t length = 0;
    // The length may not run past the input, so a claimed length of 100 with 5 bytes left fails.
    if (!parseNatural(length) || length > rest_.size()) {
        return nullptr;
    }
    std::string_view raw = rest_.substr(0, static_cast<std::size_t>(length));
    rest_.remove_prefix(raw.size());
    std::string decoded(raw);
    if (punycoded) {
        auto utf8 = DecodePunycodeToUTF8(raw);
        if (!utf8) {
            return nullptr;
        }
        decoded = std::move(*utf8);
    }
    // A zero length, or a punycode body that decodes to nothing, is rejected.
    if (decoded.empty()) {
        return nullptr;
    }
    if (operatorMode != 0) {
        return parseOperatorName(operatorMode, decoded);
    }
    return make(kind, decoded);
}

// Mode 'p', 'P' or 'i' picks prefix, postfix or infix. The body's ASCII letters are mapped one by
// one through OperatorChar, and any letter without an operator fails the whole name.
Node* OldParser::parseOperatorName(char mode, std::string_view name) {
    NodeKind kind;
    switch (mode) {
    case 'p':
        kind = NodeKind::PrefixOperator;
        break;
    case 'P':
        kind = NodeKind::PostfixOperator;
        break;
    case 'i':
        kind = NodeKind::InfixOperator;
        break;
    default:
        return nullptr;
    }
    std::string op;
    for (char c : name) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            op.push_back(c); // Unicode operator characters pass through
            continue;
        }
        char o = OperatorChar(c);
        if (o == ' ') {
            return nullptr;
        }
        op.push_back(o);
    }
    return make(kind, op);
}

Node* OldParser::parseDeclName() {
    // 'L' gives LocalDeclName(discriminator index, identifier) and 'P' gives
    // PrivateDeclName(discriminator identifier, identifier); anything else is a plain identifier.
    // The second part is parsed only if the first succeeded.
    if (nextIf('L')) {
        Node* discriminator = parseIndexAsNode();
        return wrap2(NodeKind::LocalDeclName, discriminator,
                     discriminator ? parseIdentifier() : nullptr);
    }
    if (nextIf('P')) {
        Node* discriminator = parseIdentifier();
        return wrap2(NodeKind::PrivateDeclName, discriminator,
                     discriminator ? parseIdentifier() : nullptr);
    }
    return parseIdentifier();
}

Node* OldParser::parseModule() {
    // A module read by name is recorded as a substitution, but 's' and substitution references are
    // not recorded again. A substitution here must resolve to a Module node.
    if (nextIf('s')) {
        return make(NodeKind::Module, kStdlibModule);
    }
    if (nextIf('S')) {
        Node* module = parseSubstitutionIndex();
        return module && module->kind == NodeKind::Module ? module : nullptr;
    }
    Node* module = parseIdentifier(NodeKind::Module, false);
    if (module) {
        substitutions_.push_back(module);
    }
    return module;
}

Node* OldParser::swiftType(NodeKind kind, std::string_view name) {
    // Builds kind(stdlib Module, Identifier name) afresh on every use; such nodes are never added
    // to the substitution list.
    return wrap2(kind, make(NodeKind::Module, kStdlibModule), make(NodeKind::Identifier, name));
}

Node* OldParser::parseSubstitutionIndex() {
    struct Known {
        char code;
        NodeKind kind;
        std::string_view name;
    };
    static constexpr std::array<Known, 16> kKnown{{
        {'a', NodeKind::Structure, "Array"},
        {'b', NodeKind::Structure, "Bool"},
        {'c', NodeKind::Structure, "UnicodeScalar"},
        {'d', NodeKind::Structure, "Double"},
        {'f', NodeKind::Structure, "Float"},
        {'i', NodeKind::Structure, "Int"},
        {'V', NodeKind::Structure, "UnsafeRawPointer"},
        {'v', NodeKind::Structure, "UnsafeMutableRawPointer"},
        {'P', NodeKind::Structure, "UnsafePointer"},
        {'p', NodeKind::Structure, "UnsafeMutablePointer"},
        {'q', NodeKind::Enum, "Optional"},
        {'Q', NodeKind::Enum, "ImplicitlyUnwrappedOptional"},
        {'R', NodeKind::Structure, "UnsafeBufferPointer"},
        {'r', NodeKind::Structure, "UnsafeMutableBufferPointer"},
        {'S', NodeKind::Structure, "String"},
        {'u', NodeKind::Structure, "UInt"},
    }};
    // Called after 'S' was consumed. The two module codes and the fixed letters come first.
    // Otherwise an index "_" or "N_" picks from the substitutions recorded so far, in push order.
    if (nextIf('o')) {
        return make(NodeKind::Module, kObjCModule);
    }
    if (nextIf('C')) {
        return make(NodeKind::Module, kClangImporterModule);
    }
    for (const auto& k : kKnown) {
        if (nextIf(k.code)) {
            return swiftType(k.kind, k.name);
        }
    }
    std::uint64_t index = 0;
    // With two recorded entries, "_" picks the first and "0_" the second, while "1_" is out of
    // range and fails.
    if (!parseIndex(index) || index >= substitutions_.size()) {
        return nullptr;
    }
    return substitutions_[static_cast<std::size_t>(index)];
}

// ---- top level and globals ----

Node* OldParser::parseTopLevel() {
    // Every symbol must start with "_T". After it, "TS" introduces one or more specialisation
    // headers, each further one introduced by "_TTS", and the specialised symbol then starts with
    // another "_T".
    if (!nextIf("_T")) {
        return nullptr;
    }
    Node* top = make(NodeKind::Global);
    if (nextIf("TS")) {
        do {
            if (!NodeArena::add(top, parseSpecializedAttribute())) {
                return nullptr;
            }
            // A specialisation header shares no substitutions with what follows it.
            substitutions_.clear();
        } while (nextIf("_TTS"));
        if (!nextIf("_T")) {
            return nullptr;
        }
    } else {
        // Without specialisations at most one attribute prefix is taken, and the first matching
        // two-character code wins.
        static constexpr std::array<std::pair<std::string_view, NodeKind>, 5> kAttributes{{
            {"To", NodeKind::ObjCAttribute},
            {"TO", NodeKind::NonObjCAttribute},
            {"TD", NodeKind::DynamicAttribute},
            {"Td", NodeKind::DirectMethodReferenceAttribute},
            {"TV", NodeKind::VTableAttribute},
        }};
        for (const auto& [code, kind] : kAttributes) {
            if (nextIf(code)) {
                if (!NodeArena::add(top, make(kind))) {
                    return nullptr;
                }
                break;
            }
        }
    }
    if (!NodeArena::add(top, parseGlobal())) {
        return nullptr;
    }
    // Input left after the global is kept as a Suffix node instead of failing, and the cursor is
    // emptied.
    if (!empty()) {
        if (!NodeArena::add(top, make(NodeKind::Suffix, rest_))) {
            return nullptr;
        }
        rest_ = {};
    }
    return top;
}

Node* OldParser::parseGlobal() {
    // The guard bounds recursion through nested globals. Prefixes are tried in a fixed order, and
    // anything unmatched is parsed as an entity.
    DepthGuard guard(*this);
    if (guard.tooDeep() || empty()) {
        return nullptr;
    }
    if (nextIf('M')) {
        return parseMetadata();
    }
    if (nextIf("PA")) {
        // 'o' picks the ObjC forwarder kind. The forwarded symbol after "__T" is optional, and a
        // forwarder without it is returned bare.
        Node* forwarder = make(nextIf('o') ? NodeKind::PartialApplyObjCForwarder
                                           : NodeKind::PartialApplyForwarder);
        if (forwarder && nextIf("__T") && !NodeArena::add(forwarder, parseGlobal())) {
            return nullptr;
        }
        return forwarder;
    }
    if (nextIf('t')) {
        return wrap(NodeKind::TypeMangling, parseType());
    }
    if (nextIf('w')) {
        return parseValueWitness();
    }
    if (nextIf('W')) {
        return parseWitness();
    }
    if (nextIf('T')) {
        return parseThunk();
    }
    return parseEntity();
}

Node* OldParser::parseMetadata() {
    // Each one-letter code wraps the following type, while 'p' wraps a protocol name instead. With
    // no recognised letter, the type is read directly as plain type metadata.
    static constexpr std::array<std::pair<char, NodeKind>, 5> kTypeMetadata{{
        {'P', NodeKind::GenericTypeMetadataPattern},
        {'a', NodeKind::TypeMetadataAccessFunction},
        {'L', NodeKind::TypeMetadataLazyCache},
        {'m', NodeKind::Metaclass},
        {'n', NodeKind::NominalTypeDescriptor},
    }};
    for (const auto& [code, kind] : kTypeMetadata) {
        if (nextIf(code)) {
            return wrap(kind, parseType());
        }
    }
    if (nextIf('f')) {
        return wrap(NodeKind::FullTypeMetadata, parseType());
    }
    if (nextIf('p')) {
        return wrap(NodeKind::ProtocolDescriptor, parseProtocolName());
    }
    return wrap(NodeKind::TypeMetadata, parseType());
}

Node* OldParser::parseValueWitness() {
    // The two-character code is looked up first and consumed only if recognised. The witness name
    // is stored as the node's text, and the witnessed type becomes its child.
    if (rest_.size() < 2) {
        return nullptr;
    }
    auto name = ValueWitnessFor(rest_.substr(0, 2));
    if (!name) {
        return nullptr;
    }
    rest_.remove_prefix(2);
    Node* witness = wrap(NodeKind::ValueWitness, parseType());
    if (witness) {
        witness->text = std::string(*name);
    }
    return witness;
}

Node* OldParser::parseWitness() {
    // Dispatches on the letter after 'W'. The special cases are tried before the table, whose
    // entries all wrap a conformance. The associated type metadata accessor also takes a
    // declaration name.
    static constexpr std::array<std::pair<char, NodeKind>, 5> kConformanceOnly{{
        {'P', NodeKind::ProtocolWitnessTable},
        {'G', NodeKind::GenericProtocolWitnessTable},
        {'I', NodeKind::GenericProtocolWitnessTableInstantiationFunction},
        {'a', NodeKind::ProtocolWitnessTableAccessor},
        {'t', NodeKind::AssociatedTypeMetadataAccessor},
    }};
    if (nextIf('V')) {
        return wrap(NodeKind::ValueWitnessTable, parseType());
    }
    if (nextIf('v')) {
        // A field offset reads a directness letter, then the field's entity.
        Node* directness = parseDirectness();
        return wrap2(NodeKind::FieldOffset, directness, directness ? parseEntity() : nullptr);
    }
    if (char c = nextOneOf("lL")) {
        NodeKind kind = c == 'l' ? NodeKind::LazyProtocolWitnessTableAccessor
                                 : NodeKind::LazyProtocolWitnessTableCacheVariable;
        Node* type = parseType();
        return wrap2(kind, type, type ? parseProtocolConformance() : nullptr);
    }
    if (nextIf('T')) {
        // Builds AssociatedTypeWitnessTableAccessor(conformance, name, protocol), each part parsed
        // only if the previous one succeeded.
        Node* conformance = parseProtocolConformance();
        Node* name = conformance ? parseDeclName() : nullptr;
        Node* accessor = wrap2(NodeKind::AssociatedTypeWitnessTableAccessor, conformance, name);
        return NodeArena::add(accessor, accessor ? parseProtocolName() : nullptr) ? accessor
                                                                                  : nullptr;
    }
    for (const auto& [code, kind] : kConformanceOnly) {
        if (nextIf(code)) {
            Node* node = wrap(kind, parseProtocolConformance());
            if (node && kind == NodeKind::AssociatedTypeMetadataAccessor &&
                !NodeArena::add(node, parseDeclName())) {
                return nullptr;
            }
            return node;
        }
    }
    return nullptr;
}

Node* OldParser::parseThunk() {
    // 'R' and 'r' build reabstraction thunks; 'W' builds a protocol witness from a conformance and
    // the witnessing entity. Any other letter fails.
    if (char c = nextOneOf("Rr")) {
        Node* thunk =
            make(c == 'R' ? NodeKind::ReabstractionThunkHelper : NodeKind::ReabstractionThunk);
        return thunk && parseReabstractSignature(thunk) ? thunk : nullptr;
    }
    if (nextIf('W')) {
        Node* conformance = parseProtocolConformance();
        return wrap2(NodeKind::ProtocolWitness, conformance, conformance ? parseEntity() : nullptr);
    }
    return nullptr;
}

bool OldParser::parseReabstractSignature(Node* thunk) {
    // Appends an optional generic signature introduced by 'G', then exactly two types.
    if (nextIf('G') && !NodeArena::add(thunk, parseGenericSignature())) {
        return false;
    }
    if (!NodeArena::add(thunk, parseType())) {
        return false;
    }
    return NodeArena::add(thunk, parseType());
}

Node* OldParser::parseDirectness() {
    // Only 'd' and 'i' are valid, and the node's text carries the spelled-out word.
    if (nextIf('d')) {
        return make(NodeKind::Directness, "direct");
    }
    if (nextIf('i')) {
        return make(NodeKind::Directness, "indirect");
    }
    return nullptr;
}

Node* OldParser::parseProtocolConformance() {
    // ProtocolConformance(type, protocol, context): a failure in any part leaves the later parts
    // unparsed and returns null.
    Node* type = parseType();
    Node* protocol = type ? parseProtocolName() : nullptr;
    Node* context = protocol ? parseContext() : nullptr;
    Node* conformance = wrap2(NodeKind::ProtocolConformance, type, protocol);
    return NodeArena::add(conformance, context) ? conformance : nullptr;
}

// ---- entities ----

Node* OldParser::parseEntity() {
    // An entity reads as [Z] kind-letter context name [type]. Letters that start no basic kind
    // fall through to a nominal type, and the guard limits recursion through nested contexts.
    DepthGuard guard(*this);
    if (guard.tooDeep()) {
        return nullptr;
    }
    bool isStatic = nextIf('Z');
    NodeKind basicKind;
    if (nextIf('F')) {
        basicKind = NodeKind::Function;
    } else if (nextIf('v')) {
        basicKind = NodeKind::Variable;
    } else if (nextIf('I')) {
        basicKind = NodeKind::Initializer;
    } else if (nextIf('i')) {
        basicKind = NodeKind::Subscript;
    } else {
        return parseNominalType();
    }
    // Context, name and type are parsed in this order, matching their order in the input.
    Node* context = parseContext();
    if (context == nullptr) {
        return nullptr;
    }
    NodeKind kind = basicKind;
    Node* name = nullptr;
    bool hasType = true;
    bool wrapStorage = false;
    if (!parseEntityName(basicKind, kind, name, hasType, wrapStorage)) {
        return nullptr;
    }
    Node* type = nullptr;
    // Untyped kinds such as destructors and initializers skip the type entirely.
    if (hasType && (type = parseType()) == nullptr) {
        return nullptr;
    }
    Node* entity = buildEntity(kind, context, name, wrapStorage, type);
    // A static entity is wrapped in a Static node around the finished entity.
    return isStatic ? wrap(NodeKind::Static, entity) : entity;
}

bool OldParser::parseEntityName(NodeKind basicKind, NodeKind& kind, Node*& name, bool& hasType,
                                bool& wrapStorage) {
    // Decides the final kind from the letters after the context. kind starts as basicKind and is
    // changed only by the special forms; the plain case keeps it and reads a declaration name.
    static constexpr std::array<std::pair<char, NodeKind>, 6> kUntyped{{
        {'D', NodeKind::Deallocator},
        {'d', NodeKind::Destructor},
        {'e', NodeKind::IVarInitializer},
        {'E', NodeKind::IVarDestroyer},
        {'C', NodeKind::Allocator},
        {'c', NodeKind::Constructor},
    }};
    for (const auto& [code, k] : kUntyped) {
        if (nextIf(code)) {
            kind = k;
            // Of these, only allocators and constructors are followed by a type.
            hasType = k == NodeKind::Allocator || k == NodeKind::Constructor;
            return true;
        }
    }
    // Accessor markers are tried before closures and initializer forms. A consumed marker either
    // yields a name or fails; it is never retried as another form.
    if (parseAccessorName(kind, name)) {
        wrapStorage = true;
        return name != nullptr;
    }
    if (char c = nextOneOf("Uu")) {
        kind = c == 'U' ? NodeKind::ExplicitClosure : NodeKind::ImplicitClosure;
        name = parseIndexAsNode();
        return name != nullptr;
    }
    // An initializer entity with no special form is either a default argument initializer, "A"
    // plus an index, or a variable initializer, which must end with 'i'. Neither has a type.
    if (basicKind == NodeKind::Initializer) {
        hasType = false;
        if (nextIf('A')) {
            kind = NodeKind::DefaultArgumentInitializer;
            name = parseIndexAsNode();
            return name != nullptr;
        }
        kind = NodeKind::Initializer;
        return nextIf('i');
    }
    name = parseDeclName();
    return name != nullptr;
}

// True when an accessor marker was consumed; name is then null on malformed input.
bool OldParser::parseAccessorName(NodeKind& kind, Node*& name) {
    // Simple accessors are one letter. Addressors take 'a' for the mutable table or 'l' for the
    // other, then one more letter.
    static constexpr std::array<std::pair<char, NodeKind>, 6> kSimple{{
        {'g', NodeKind::Getter},
        {'G', NodeKind::GlobalGetter},
        {'s', NodeKind::Setter},
        {'m', NodeKind::MaterializeForSet},
        {'w', NodeKind::WillSet},
        {'W', NodeKind::DidSet},
    }};
    static constexpr std::array<std::pair<char, NodeKind>, 4> kMutableAddressors{{
        {'O', NodeKind::OwningMutableAddressor},
        {'o', NodeKind::NativeOwningMutableAddressor},
        {'p', NodeKind::NativePinningMutableAddressor},
        {'u', NodeKind::UnsafeMutableAddressor},
    }};
    static constexpr std::array<std::pair<char, NodeKind>, 4> kAddressors{{
        {'O', NodeKind::OwningAddressor},
        {'o', NodeKind::NativeOwningAddressor},
        {'p', NodeKind::NativePinningAddressor},
        {'u', NodeKind::UnsafeAddressor},
    }};
    // found makes each loop consume at most one code letter, even if a later entry would also
    // match.
    bool found = false;
    if (char c = nextOneOf("al")) {
        const auto& table = c == 'a' ? kMutableAddressors : kAddressors;
        for (const auto& [code, k] : table) {
            if (!found && nextIf(code)) {
                kind = k;
                found = true;
            }
        }
        // After 'a' or 'l' the marker is already consumed. Returning true with a null name makes
        // parseEntityName fail rather than try other forms.
        if (!found) {
            name = nullptr;
            return true;
        }
    } else {
        for (const auto& [code, k] : kSimple) {
            if (!found && nextIf(code)) {
                kind = k;
                found = true;
            }
        }
        // No simple accessor letter matched and nothing was consumed, so other name forms may be
        // tried.
        if (!found) {
            return false;
        }
    }
    name = parseDeclName();
    return true;
}

// Accessors hang off the variable or subscript they access.
Node* OldParser::buildEntity(NodeKind kind, Node* context, Node* name, bool wrapStorage,
                             Node* type) {
    // Ordinary entities are kind(context, [name], [type]) in that order, matching what the printer
    // reads as child 0 and child 1.
    if (!wrapStorage) {
        Node* entity = wrap(kind, context);
        if (entity && name && !NodeArena::add(entity, name)) {
            return nullptr;
        }
        if (entity && type && !NodeArena::add(entity, type)) {
            return nullptr;
        }
        return entity;
    }
    // For accessors the storage is built first and then wrapped in the accessor node. A name
    // "subscript" turns the storage into a Subscript with no name. A private name whose identifier
    // is "subscript" keeps only its discriminator.
    NodeKind storageKind = NodeKind::Variable;
    if (name->kind == NodeKind::Identifier && name->text == "subscript") {
        storageKind = NodeKind::Subscript;
        name = nullptr;
    } else if (name->kind == NodeKind::PrivateDeclName && name->size() > 1 &&
               name->child(1)->text == "subscript") {
        storageKind = NodeKind::Subscript;
        name = wrap(NodeKind::PrivateDeclName, name->child(0));
        if (name == nullptr) {
            return nullptr;
        }
    }
    // The recursive call does not wrap storage, so it returns storageKind(context, [name], [type])
    // directly, with the type on the storage.
    Node* storage = buildEntity(storageKind, context, name, false, type);
    return wrap(kind, storage);
}

// ---- contexts ----

Node* OldParser::parseContext() {
    // Contexts are tried in a fixed order: extensions, substitutions, the stdlib module, bound
    // generics, entities, and finally a module name.
    DepthGuard guard(*this);
    if (guard.tooDeep() || empty()) {
        return nullptr;
    }
    if (nextIf('E')) {
        return parseExtension(false);
    }
    if (nextIf('e')) {
        return parseExtension(true);
    }
    if (nextIf('S')) {
        return parseSubstitutionIndex();
    }
    if (nextIf('s')) {
        return make(NodeKind::Module, kStdlibModule);
    }
    if (nextIf('G')) {
        return parseBoundGenericType();
    }
    if (IsStartOfEntity(peek())) {
        return parseEntity();
    }
    return parseModule();
}

Node* OldParser::parseExtension(bool constrained) {
    // Reads the module, then for constrained extensions a generic signature, then the extended
    // context. The resulting node is Extension(module, context) with the signature appended third.
    Node* module = parseModule();
    if (module == nullptr) {
        return nullptr;
    }
    Node* signature = nullptr;
    if (constrained && (signature = parseGenericSignature()) == nullptr) {
        return nullptr;
    }
    Node* extension = wrap2(NodeKind::Extension, module, parseContext());
    if (extension && signature && !NodeArena::add(extension, signature)) {
        return nullptr;
    }
    return extension;
}

Node* OldParser::parseNominalType() {
    // A substitution reference stands for a whole nominal type. Otherwise V, O, C or P introduces
    // a declaration.
    if (nextIf('S')) {
        return parseSubstitutionIndex();
    }
    static constexpr std::array<std::pair<char, NodeKind>, 4> kNominal{{
        {'V', NodeKind::Structure},
        {'O', NodeKind::Enum},
        {'C', NodeKind::Class},
        {'P', NodeKind::Protocol},
    }};
    for (const auto& [code, kind] : kNominal) {
        if (nextIf(code)) {
            return parseDeclaration(kind);
        }
    }
    return nullptr;
}

Node* OldParser::parseDeclaration(NodeKind kind) {
    // The declaration is recorded only after it is complete, so contexts recorded while parsing it
    // get lower substitution indices.
    Node* context = parseContext();
    Node* decl = wrap2(kind, context, context ? parseDeclName() : nullptr);
    if (decl) {
        substitutions_.push_back(decl);
    }
    return decl;
}

Node* OldParser::parseBoundGenericType() {
    Node* nominal = parseNominalType();
    return nominal ? parseBoundGenericArgs(nominal) : nullptr;
}

// Each level of type nesting carries its own argument list, outermost first.
Node* OldParser::parseBoundGenericArgs(Node* nominal) {
    // Outer levels are handled first by recursing into the parent until a module, function or
    // extension context is reached. An outer type's argument list therefore precedes the inner
    // one's in the input.
    DepthGuard guard(*this);
    if (guard.tooDeep() || nominal->size() == 0) {
        return nullptr;
    }
    Node* parent = nominal->child(0);
    if (parent->kind != NodeKind::Module && parent->kind != NodeKind::Function &&
        parent->kind != NodeKind::Extension) {
        parent = parseBoundGenericArgs(parent);
        if (parent == nullptr || nominal->size() < 2) {
            return nullptr;
        }
        // The nominal is rebuilt as kind(bound parent, name), so the bound outer type becomes its
        // context.
        nominal = wrap2(nominal->kind, parent, nominal->child(1));
        if (nominal == nullptr) {
            return nullptr;
        }
    }
    Node* args = make(NodeKind::TypeList);
    // Types are read until '_'; running out of input before it fails instead of looping.
    while (!nextIf('_')) {
        if (!NodeArena::add(args, parseType()) || empty()) {
            return nullptr;
        }
    }
    // An empty list, "_" alone, leaves the nominal unbound. A non-empty list on a protocol or any
    // kind other than class, structure or enum fails.
    if (args == nullptr || args->size() == 0) {
        return nominal;
    }
    NodeKind kind;
    switch (nominal->kind) {
    case NodeKind::Class:
        kind = NodeKind::BoundGenericClass;
        break;
    case NodeKind::Structure:
        kind = NodeKind::BoundGenericStructure;
        break;
    case NodeKind::Enum:
        kind = NodeKind::BoundGenericEnum;
        break;
    default:
        return nullptr;
    }
    return wrap2(kind, wrapType(nominal), args);
}

Node* OldParser::parseProtocolName() {
    // The protocol node is returned inside a Type wrapper; a failed parse stays null.
    return wrapType(parseProtocolNameImpl());
}

Node* OldParser::parseProtocolNameImpl() {
    // A substitution may name the protocol itself, or a module whose protocol name follows; 's'
    // stands for the stdlib module. Otherwise the full context and name are read as a Protocol
    // declaration.
    if (nextIf('S')) {
        Node* sub = parseSubstitutionIndex();
        if (sub == nullptr) {
            return nullptr;
        }
        if (sub->kind == NodeKind::Protocol) {
            return sub;
        }
        return sub->kind == NodeKind::Module ? parseProtocolNameInContext(sub) : nullptr;
    }
    if (nextIf('s')) {
        return parseProtocolNameInContext(make(NodeKind::Module, kStdlibModule));
    }
    return parseDeclaration(NodeKind::Protocol);
}

Node* OldParser::parseProtocolNameInContext(Node* context) {
    // Protocols named in a module context are recorded as substitutions, like other declarations.
    Node* protocol = wrap2(NodeKind::Protocol, context, parseDeclName());
    if (protocol) {
        substitutions_.push_back(protocol);
    }
    return protocol;
}

} // namespace symbolication::demangling
