// Core of the newer ("_T0") scheme: cursor, node stack, identifiers and substitutions.
#include "symbolication/demangler/NewParser.h"

#include "symbolication/demangler/NodeKinds.h"
#include "symbolication/demangler/Punycode.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace symbolication::demangling {
namespace {

// parseTopLevel rejects any text that does not begin with this prefix, and it starts reading just
// past the prefix's three characters.
constexpr std::string_view kPrefix = "_T0";

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsLower(char c) {
    return c >= 'a' && c <= 'z';
}
bool IsUpper(char c) {
    return c >= 'A' && c <= 'Z';
}
bool IsLetter(char c) {
    return IsLower(c) || IsUpper(c);
}

// Words are the pieces of identifiers that later identifiers may refer to by letter.
bool IsWordStart(char c) {
    return !IsDigit(c) && c != '_' && c != '\0';
}
// A word ends at an underscore, at the end of a slice (recordWords passes '\0' there), or where an
// upper-case letter follows a letter that is not upper-case. In "fooBar" the 'B' ends "foo" and
// starts "Bar". In "URLs" no upper-case letter follows a lower-case one, so the whole name is one
// word.
bool IsWordEnd(char c, char previous) {
    return c == '_' || c == '\0' || (!IsUpper(previous) && IsUpper(c));
}

struct StandardType {
    char code;
    NodeKind kind;
    std::string_view name;
};

// demangleStandardSubstitution looks up the letter after an optional count and builds a type of
// that kind and name inside module "Swift". The final all-zero row never matches, because the
// lookup refuses the code '\0'.
constexpr std::array<StandardType, 50> kStandardTypes{{
    {'A', NodeKind::Structure, "AutoreleasingUnsafeMutablePointer"},
    {'a', NodeKind::Structure, "Array"},
    {'b', NodeKind::Structure, "Bool"},
    {'c', NodeKind::Structure, "UnicodeScalar"},
    {'D', NodeKind::Structure, "Dictionary"},
    {'d', NodeKind::Structure, "Double"},
    {'f', NodeKind::Structure, "Float"},
    {'h', NodeKind::Structure, "Set"},
    {'I', NodeKind::Structure, "DefaultIndices"},
    {'i', NodeKind::Structure, "Int"},
    {'J', NodeKind::Structure, "Character"},
    {'N', NodeKind::Structure, "ClosedRange"},
    {'n', NodeKind::Structure, "Range"},
    {'O', NodeKind::Structure, "ObjectIdentifier"},
    {'P', NodeKind::Structure, "UnsafePointer"},
    {'p', NodeKind::Structure, "UnsafeMutablePointer"},
    {'R', NodeKind::Structure, "UnsafeBufferPointer"},
    {'r', NodeKind::Structure, "UnsafeMutableBufferPointer"},
    {'S', NodeKind::Structure, "String"},
    {'s', NodeKind::Structure, "Substring"},
    {'u', NodeKind::Structure, "UInt"},
    {'V', NodeKind::Structure, "UnsafeRawPointer"},
    {'v', NodeKind::Structure, "UnsafeMutableRawPointer"},
    {'W', NodeKind::Structure, "UnsafeRawBufferPointer"},
    {'w', NodeKind::Structure, "UnsafeMutableRawBufferPointer"},
    {'q', NodeKind::Enum, "Optional"},
    {'B', NodeKind::Protocol, "BinaryFloatingPoint"},
    {'E', NodeKind::Protocol, "Encodable"},
    {'e', NodeKind::Protocol, "Decodable"},
    {'F', NodeKind::Protocol, "FloatingPoint"},
    {'G', NodeKind::Protocol, "RandomNumberGenerator"},
    {'H', NodeKind::Protocol, "Hashable"},
    {'j', NodeKind::Protocol, "Numeric"},
    {'K', NodeKind::Protocol, "BidirectionalCollection"},
    {'k', NodeKind::Protocol, "RandomAccessCollection"},
    {'L', NodeKind::Protocol, "Comparable"},
    {'l', NodeKind::Protocol, "Collection"},
    {'M', NodeKind::Protocol, "MutableCollection"},
    {'m', NodeKind::Protocol, "RangeReplaceableCollection"},
    {'Q', NodeKind::Protocol, "Equatable"},
    {'T', NodeKind::Protocol, "Sequence"},
    {'t', NodeKind::Protocol, "IteratorProtocol"},
    {'U', NodeKind::Protocol, "UnsignedInteger"},
    {'X', NodeKind::Protocol, "RangeExpression"},
    {'x', NodeKind::Protocol, "Strideable"},
    {'Y', NodeKind::Protocol, "RawRepresentable"},
    {'y', NodeKind::Protocol, "StringProtocol"},
    {'Z', NodeKind::Protocol, "SignedInteger"},
    {'z', NodeKind::Protocol, "BinaryInteger"},
    {'\0', NodeKind::Structure, ""},
}};

} // namespace

// ---- cursor ----

bool NewParser::nextIf(char c) {
    // Asking for '\0' never consumes anything, so a '\0' seen at the cursor is not stepped over by
    // this call.
    if (peekChar() != c || c == '\0') {
        return false;
    }
    ++pos_;
    return true;
}

// -1000 when there is no number or it does not fit.
int NewParser::demangleNatural() {
    if (!IsDigit(peekChar())) {
        return -1000;
    }
    // The accumulator is wider than int and is checked after every digit, so value * 10 + 9 cannot
    // overflow. "2147483648" fails on its last digit, and the digits already read stay consumed.
    long long value = 0;
    while (IsDigit(peekChar())) {
        value = value * 10 + (nextChar() - '0');
        if (value > std::numeric_limits<int>::max()) {
            return -1000;
        }
    }
    return static_cast<int>(value);
}

// An index is "_" for 0, or a number N followed by '_' for N + 1. So "0_" gives 1 and "5_" gives
// 6. The value < INT_MAX test keeps the + 1 from overflowing.
int NewParser::demangleIndex() {
    if (nextIf('_')) {
        return 0;
    }
    int value = demangleNatural();
    if (value >= 0 && value < std::numeric_limits<int>::max() && nextIf('_')) {
        return value + 1;
    }
    return -1000;
}

Node* NewParser::demangleIndexAsNode() {
    int index = demangleIndex();
    // A malformed index gives null here, which makes any withChild or withChildren that receives
    // it fail as well.
    return index >= 0 ? makeIndexed(NodeKind::Number, static_cast<std::uint64_t>(index)) : nullptr;
}

// ---- node construction ----

Node* NewParser::withChild(NodeKind kind, Node* child) {
    // A missing child turns the result into null without creating the parent node. Callers can
    // therefore pass pops straight in and let one failure fail the whole expression.
    return child ? addChild(make(kind), child) : nullptr;
}

Node* NewParser::withChildren(NodeKind kind, Node* a, Node* b) {
    return a && b ? addChild(addChild(make(kind), a), b) : nullptr;
}

Node* NewParser::withChildren(NodeKind kind, Node* a, Node* b, Node* c) {
    return a && b && c ? addChild(addChild(addChild(make(kind), a), b), c) : nullptr;
}

// A copy under another kind; the original may still be needed as a substitution.
Node* NewParser::changeKind(Node* node, NodeKind kind) {
    if (node == nullptr) {
        return nullptr;
    }
    // The text, the index and the child pointers are copied; the children themselves are shared
    // with the original node. If the arena refuses a child, the copy is abandoned and null is
    // returned.
    Node* copy = make(kind, node->text, node->index);
    for (Node* child : node->children) {
        if (!NodeArena::add(copy, child)) {
            return nullptr;
        }
    }
    return copy;
}

// Builds Type(kind(Module "Swift", Identifier name)) from fresh nodes on every call.
Node* NewParser::swiftType(NodeKind kind, std::string_view name) {
    return type(
        withChildren(kind, make(NodeKind::Module, "Swift"), make(NodeKind::Identifier, name)));
}

// ---- node stack ----

bool NewParser::push(Node* node) {
    // Refusing null makes any failed operator fail parseTopLevel. kMaxStack bounds how many nodes
    // a name can pile up.
    if (node == nullptr || stack_.size() >= kMaxStack) {
        return false;
    }
    stack_.push_back(node);
    return true;
}

Node* NewParser::pop() {
    // Popping an empty stack yields null, which the with* helpers then turn into a failed node.
    if (stack_.empty()) {
        return nullptr;
    }
    Node* top = stack_.back();
    stack_.pop_back();
    return top;
}

Node* NewParser::pop(NodeKind kind) {
    return popIf([kind](NodeKind k) { return k == kind; });
}

Node* NewParser::popTypeAndGetChild() {
    Node* t = pop(NodeKind::Type);
    return t ? t->child(0) : nullptr;
}

Node* NewParser::popTypeAndGetAnyGeneric() {
    Node* child = popTypeAndGetChild();
    return child && kinds::IsAnyGeneric(child->kind) ? child : nullptr;
}

Node* NewParser::popModule() {
    // An identifier on top counts as a module name. It is copied under the Module kind rather than
    // changed in place, because the same node may also sit in substitutions_.
    if (Node* identifier = pop(NodeKind::Identifier)) {
        return changeKind(identifier, NodeKind::Module);
    }
    return pop(NodeKind::Module);
}

// Tries a module or identifier first, then a Type whose only child is a context, then any context
// node on top. A Type that fails the test is still consumed, not pushed back.
Node* NewParser::popContext() {
    if (Node* module = popModule()) {
        return module;
    }
    if (Node* t = pop(NodeKind::Type)) {
        Node* child = t->child(0);
        return t->size() == 1 && kinds::IsContext(child->kind) ? child : nullptr;
    }
    return popIf(kinds::IsContext);
}

// Accepts either a Type wrapping a protocol, or a declaration name with its context below it. The
// name is popped first because it was pushed after the context.
Node* NewParser::popProtocol() {
    if (Node* t = pop(NodeKind::Type)) {
        return kinds::IsProtocolNode(t) ? t : nullptr;
    }
    Node* name = popIf(kinds::IsDeclName);
    Node* context = popContext();
    return type(withChildren(NodeKind::Protocol, context, name));
}

// Pops in the reverse of push order: an optional generic signature, then the module, the protocol
// and the conforming type. With a signature present, the conforming type becomes
// Type(DependentGenericType(signature, type)). Children are stored in the order conforming type,
// protocol, module.
Node* NewParser::popProtocolConformance() {
    Node* signature = pop(NodeKind::DependentGenericSignature);
    Node* module = popModule();
    Node* protocol = popProtocol();
    Node* conforming = pop(NodeKind::Type);
    if (signature) {
        conforming = type(withChildren(NodeKind::DependentGenericType, signature, conforming));
    }
    return withChildren(NodeKind::ProtocolConformance, conforming, protocol, module);
}

// ---- top level ----

Node* NewParser::parseTopLevel() {
    if (!text_.starts_with(kPrefix)) {
        return nullptr;
    }
    pos_ = kPrefix.size();
    // Every remaining character is consumed by some operator. A single null result rejects the
    // whole name.
    while (pos_ < text_.size()) {
        if (!push(demangleOperator())) {
            return nullptr;
        }
    }
    // Attributes on top of the stack prefix what remains; a partial-apply forwarder takes
    // the rest as its own children. Parents get their children before being attached.
    std::vector<std::pair<Node*, std::vector<Node*>>> levels;
    levels.push_back({make(NodeKind::Global), {}});
    // Attributes are popped from the top. Take the stack [F, T, P], where P is a partial-apply
    // forwarder: P joins Global's list and opens its own level, T is not an attribute, so F and T
    // become P's children. The result is Global(P(F, T)).
    while (Node* attribute = popIf(kinds::IsFunctionAttribute)) {
        levels.back().second.push_back(attribute);
        if (attribute->kind == NodeKind::PartialApplyForwarder ||
            attribute->kind == NodeKind::PartialApplyObjCForwarder) {
            levels.push_back({attribute, {}});
        }
    }
    // Walks the stack from bottom to top, so children keep their push order; Type wrappers are
    // stripped.
    for (Node* node : stack_) {
        levels.back().second.push_back(node->kind == NodeKind::Type ? node->child(0) : node);
    }
    // Levels are attached innermost first, so each parent already holds its children when it is
    // added to the level above.
    for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
        for (Node* child : level->second) {
            if (!NodeArena::add(level->first, child)) {
                return nullptr;
            }
        }
    }
    Node* top = levels.front().first;
    // A Global with no children, meaning nothing was left on the stack, counts as failure.
    return top && top->size() > 0 ? top : nullptr;
}

// ---- identifiers ----

Node* NewParser::demangleIdentifier() {
    if (!IsDigit(peekChar())) {
        return nullptr;
    }
    bool hasWordSubsts = false;
    bool punycoded = false;
    // A leading '0' means the identifier mixes word references with literal parts, and "00" means
    // the literal part is punycode. "3foo" is the plain literal "foo".
    if (nextIf('0')) {
        if (nextIf('0')) {
            punycoded = true;
        } else {
            hasWordSubsts = true;
        }
    }
    std::string identifier;
    // With word references the loop alternates references and literals. It stops when a '0'
    // follows the references, or after the literal that follows an upper-case reference, since
    // appendWords then clears hasWordSubsts.
    do {
        if (!appendWords(identifier, hasWordSubsts)) {
            return nullptr;
        }
        if (nextIf('0')) {
            break;
        }
        int length = demangleNatural();
        if (length <= 0) {
            return nullptr;
        }
        if (punycoded) {
            nextIf('_');
        }
        // The length is checked against the remaining text before slicing, so a length that
        // overstates what is left rejects the name instead of reading past the text.
        if (static_cast<std::size_t>(length) > text_.size() - pos_) {
            return nullptr;
        }
        std::string_view slice = text_.substr(pos_, static_cast<std::size_t>(length));
        if (punycoded) {
            auto decoded = DecodePunycodeToUTF8(slice);
            if (!decoded) {
                return nullptr;
            }
            identifier += *decoded;
        } else {
            identifier += slice;
            // Only plain literals feed the word list; punycode slices add no words.
            recordWords(slice);
        }
        pos_ += slice.size();
    } while (hasWordSubsts);
    if (identifier.empty()) {
        return nullptr;
    }
    Node* node = make(NodeKind::Identifier, identifier);
    if (node) {
        // Every identifier becomes a substitution that later 'A' operators can refer to by
        // position.
        substitutions_.push_back(node);
    }
    return node;
}

// Letters refer to earlier words; an upper-case letter is the last of a run.
bool NewParser::appendWords(std::string& identifier, bool& hasWordSubsts) {
    // A lower-case letter names word 0 to 25 and the run continues; an upper-case letter names a
    // word and ends the run. With the words "foo" and "Bar", "aB" appends "fooBar". Naming a word
    // not yet recorded fails.
    while (hasWordSubsts && IsLetter(peekChar())) {
        char c = nextChar();
        std::size_t index = 0;
        if (IsLower(c)) {
            index = static_cast<std::size_t>(c - 'a');
        } else {
            index = static_cast<std::size_t>(c - 'A');
            hasWordSubsts = false;
        }
        if (index >= numWords_) {
            return false;
        }
        identifier += words_[index];
    }
    return true;
}

void NewParser::recordWords(std::string_view slice) {
    // Scans one position past the end so a word running to the end of the slice is closed. Words
    // shorter than two characters are skipped, and recording stops at kMaxWords.
    long start = -1;
    for (std::size_t i = 0; i <= slice.size(); ++i) {
        char c = i < slice.size() ? slice[i] : '\0';
        // start is only set in an earlier iteration, so i is at least 1 whenever slice[i - 1] is
        // read.
        if (start >= 0 && IsWordEnd(c, slice[i - 1])) {
            if (i - static_cast<std::size_t>(start) >= 2 && numWords_ < kMaxWords) {
                words_[numWords_++] = slice.substr(static_cast<std::size_t>(start),
                                                   i - static_cast<std::size_t>(start));
            }
            start = -1;
        }
        if (start < 0 && IsWordStart(c)) {
            start = static_cast<long>(i);
        }
    }
}

Node* NewParser::demangleOperatorIdentifier() {
    // Each lower-case letter of the popped identifier picks the character at its alphabet position
    // in this table, and a space there rejects the name. Bytes of 0x80 and above are copied
    // unchanged, so UTF-8 operator characters pass through. The character after the name then
    // chooses infix, prefix or postfix.
    static constexpr std::string_view kTable = "& @/= >    <*!|+?%-~   ^ .";
    Node* identifier = pop(NodeKind::Identifier);
    if (identifier == nullptr) {
        return nullptr;
    }
    std::string op;
    for (char c : identifier->text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            op.push_back(c);
            continue;
        }
        if (!IsLower(c) || kTable[static_cast<std::size_t>(c - 'a')] == ' ') {
            return nullptr;
        }
        op.push_back(kTable[static_cast<std::size_t>(c - 'a')]);
    }
    switch (nextChar()) {
    case 'i':
        return make(NodeKind::InfixOperator, op);
    case 'p':
        return make(NodeKind::PrefixOperator, op);
    case 'P':
        return make(NodeKind::PostfixOperator, op);
    default:
        return nullptr;
    }
}

Node* NewParser::demangleLocalIdentifier() {
    // 'L' pairs a discriminator identifier, popped first because it was pushed last, with the name
    // below it. 'l' wraps a lone identifier.
    if (nextIf('L')) {
        Node* discriminator = pop(NodeKind::Identifier);
        Node* name = popIf(kinds::IsDeclName);
        return withChildren(NodeKind::PrivateDeclName, discriminator, name);
    }
    if (nextIf('l')) {
        return withChild(NodeKind::PrivateDeclName, pop(NodeKind::Identifier));
    }
    char c = peekChar();
    // For 'a' to 'j' and 'A' to 'J', the letter itself is kept as the node's text, and whatever
    // node is on top becomes the child.
    if ((c >= 'a' && c <= 'j') || (c >= 'A' && c <= 'J')) {
        nextChar();
        Node* name = pop();
        return name ? addChild(make(NodeKind::RelatedEntityDeclName, std::string(1, c)), name)
                    : nullptr;
    }
    Node* discriminator = demangleIndexAsNode();
    Node* name = popIf(kinds::IsDeclName);
    return withChildren(NodeKind::LocalDeclName, discriminator, name);
}

// ---- substitutions ----

Node* NewParser::demangleMultiSubstitutions() {
    // Reads optional counts followed by letters: a lower-case letter pushes its substitution and
    // keeps going, an upper-case letter returns the last one. A number closed by '_' indexes past
    // the letters as number + 27, so "5_" selects substitution 32 and a bare "_" selects 26.
    int repeatCount = -1;
    while (true) {
        char c = nextChar();
        if (c == '\0') {
            return nullptr;
        }
        if (IsLower(c)) {
            // More substitutions follow.
            if (!push(pushMultiSubstitutions(repeatCount, static_cast<std::size_t>(c - 'a')))) {
                return nullptr;
            }
            repeatCount = -1;
            continue;
        }
        if (IsUpper(c)) {
            return pushMultiSubstitutions(repeatCount, static_cast<std::size_t>(c - 'A'));
        }
        if (c == '_') {
            // The number was an index beyond the letters.
            auto index = static_cast<std::size_t>(static_cast<long>(repeatCount) + 27);
            return index < substitutions_.size() ? substitutions_[index] : nullptr;
        }
        // Puts the digit back so demangleNatural reads the whole number.
        pushBack();
        repeatCount = demangleNatural();
        if (repeatCount < 0) {
            return nullptr;
        }
    }
}

Node* NewParser::pushMultiSubstitutions(int repeatCount, std::size_t index) {
    // Pushes count − 1 extra copies, and the caller pushes the returned node, so "2aB" leaves two
    // copies of substitution 0 under substitution 1. Without a count the value is −1 and nothing
    // extra is pushed.
    if (index >= substitutions_.size() || repeatCount > kMaxRepeatCount) {
        return nullptr;
    }
    Node* node = substitutions_[index];
    for (int i = 1; i < repeatCount; ++i) {
        if (!push(node)) {
            return nullptr;
        }
    }
    return node;
}

Node* NewParser::demangleStandardSubstitution() {
    char c = nextChar();
    switch (c) {
    case 'o':
        return make(NodeKind::Module, "__C");
    case 'C':
        return make(NodeKind::Module, "__C_Synthesized");
    // Wraps the type on top as Optional<T> and records it as a substitution, just as identifiers
    // are recorded.
    case 'g': {
        Node* optional =
            type(withChildren(NodeKind::BoundGenericEnum, swiftType(NodeKind::Enum, "Optional"),
                              withChild(NodeKind::TypeList, pop(NodeKind::Type))));
        if (optional) {
            substitutions_.push_back(optional);
        }
        return optional;
    }
    default:
        break;
    }
    pushBack();
    // Without digits this is negative, which passes the limit and adds no copies. "2i" pushes one
    // extra Int and returns another.
    int repeatCount = demangleNatural();
    if (repeatCount > kMaxRepeatCount) {
        return nullptr;
    }
    char code = nextChar();
    for (const auto& standard : kStandardTypes) {
        if (standard.code == code && code != '\0') {
            Node* node = swiftType(standard.kind, standard.name);
            for (int i = 1; i < repeatCount; ++i) {
                if (!push(node)) {
                    return nullptr;
                }
            }
            return node;
        }
    }
    return nullptr;
}

// ---- operator dispatch ----

Node* NewParser::demangleOperator() {
    char c = nextChar();
    if (IsUpper(c)) {
        return demangleLetterOperator(c);
    }
    if (IsLower(c)) {
        return demangleLowerOperator(c);
    }
    switch (c) {
    case '_':
        return make(NodeKind::FirstElementMarker);
    case '.': {
        // A suffix added after mangling, such as a clone number.
        pushBack();
        // The suffix keeps its leading dot and swallows the rest of the text, which ends the
        // operator loop.
        std::string_view suffix = text_.substr(pos_);
        pos_ = text_.size();
        return make(NodeKind::Suffix, suffix);
    }
    default:
        // Puts the character back so demangleIdentifier sees the first digit. A character that is
        // not a digit fails the name there.
        pushBack();
        return demangleIdentifier();
    }
}

Node* NewParser::demangleLetterOperator(char c) {
    // Each handler pops the operands it needs and returns one node for parseTopLevel to push. A
    // letter with no handler rejects the name.
    switch (c) {
    case 'A':
        return demangleMultiSubstitutions();
    case 'B':
        return demangleBuiltinType();
    case 'C':
        return demangleAnyGenericType(NodeKind::Class);
    case 'D':
        return withChild(NodeKind::TypeMangling, pop(NodeKind::Type));
    case 'E':
        return demangleExtensionContext();
    case 'F':
        return demanglePlainFunction();
    case 'G':
        return demangleBoundGenericType();
    case 'I':
        return demangleImplFunctionType();
    case 'K':
        return make(NodeKind::ThrowsAnnotation);
    case 'L':
        return demangleLocalIdentifier();
    case 'M':
        return demangleMetatype();
    case 'N':
        return withChild(NodeKind::TypeMetadata, pop(NodeKind::Type));
    case 'O':
        return demangleAnyGenericType(NodeKind::Enum);
    case 'P':
        return demangleAnyGenericType(NodeKind::Protocol);
    case 'Q':
        return demangleArchetype();
    case 'R':
        return demangleGenericRequirement();
    case 'S':
        return demangleStandardSubstitution();
    case 'T':
        return demangleThunkOrSpecialization();
    case 'V':
        return demangleAnyGenericType(NodeKind::Structure);
    case 'W':
        return demangleWitness();
    case 'X':
        return demangleSpecialType();
    case 'Z':
        return withChild(NodeKind::Static, popIf(kinds::IsEntity));
    default:
        return nullptr;
    }
}

Node* NewParser::demangleLowerOperator(char c) {
    switch (c) {
    case 'a':
        return demangleAnyGenericType(NodeKind::TypeAlias);
    case 'c':
        return popFunctionType(NodeKind::FunctionType);
    case 'd':
        return make(NodeKind::VariadicMarker);
    case 'f':
        return demangleFunctionEntity();
    case 'h':
        // 'h', 'n' and 'z' unwrap the Type on top and wrap its child in an ownership marker, which
        // becomes a Type again.
        return type(withChild(NodeKind::Shared, popTypeAndGetChild()));
    case 'i':
        return demangleSubscript();
    case 'l':
        return demangleGenericSignature(false);
    case 'm':
        return type(withChild(NodeKind::Metatype, pop(NodeKind::Type)));
    case 'n':
        return type(withChild(NodeKind::Owned, popTypeAndGetChild()));
    case 'o':
        return demangleOperatorIdentifier();
    case 'p':
        return type(demangleProtocolList());
    case 'q':
        return type(demangleGenericParamIndex());
    case 'r':
        return demangleGenericSignature(true);
    case 's':
        return make(NodeKind::Module, "Swift");
    case 't':
        return popTuple();
    case 'u':
        return demangleGenericType();
    case 'v':
        return demangleVariable();
    case 'w':
        return demangleValueWitness();
    case 'x':
        // 'x' is shorthand for the first generic parameter, depth 0 and index 0, as a type.
        return type(genericParam(0, 0));
    case 'y':
        return make(NodeKind::EmptyList);
    case 'z':
        return type(withChild(NodeKind::InOut, popTypeAndGetChild()));
    default:
        return nullptr;
    }
}

} // namespace symbolication::demangling
