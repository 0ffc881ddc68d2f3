// Specialisation headers ("_TTS...") of the older mangling scheme.
#include "symbolication/demangler/OldParser.h"

namespace symbolication::demangling {

// Reads the specialisation header. 'g' or 'r' selects a generic specialisation with or without
// reabstraction, and 'f' selects a function signature one. An optional 'q' fragile marker and one
// pass ID character follow, and then the node goes to the matching body parser.
Node* OldParser::parseSpecializedAttribute() {
    NodeKind kind;
    if (char c = nextOneOf("gr")) {
        kind = c == 'g' ? NodeKind::GenericSpecialization
                        : NodeKind::GenericSpecializationNotReAbstracted;
    } else if (nextIf('f')) {
        kind = NodeKind::FunctionSignatureSpecialization;
    } else {
        return nullptr;
    }
    Node* specialization = make(kind);
    if (specialization == nullptr) {
        return nullptr;
    }
    // The optional fragile child comes before the pass ID, so it is always the first child when
    // present.
    if (nextIf('q') && !NodeArena::add(specialization, make(NodeKind::SpecializationIsFragile))) {
        return nullptr;
    }
    char passID = 0;
    // The pass ID is any single character stored as a number; converting through unsigned char
    // keeps a byte above 127 from sign-extending into a huge value.
    if (!next(passID) ||
        !NodeArena::add(specialization,
                        make(NodeKind::SpecializationPassID,
                             static_cast<std::uint64_t>(static_cast<unsigned char>(passID))))) {
        return nullptr;
    }
    return kind == NodeKind::FunctionSignatureSpecialization
               ? parseFunctionSignatureSpecialization(specialization)
               : parseGenericSpecialization(specialization);
}

// Each parameter is a type followed by its conformances, each list closed by '_'.
Node* OldParser::parseGenericSpecialization(Node* specialization) {
    // Example: input "T___" yields one parameter holding the empty tuple type read from "T_". The
    // next '_' closes its empty conformance list, and the final '_' ends the parameter list.
    while (!nextIf('_')) {
        Node* param = wrap(NodeKind::GenericSpecializationParam, parseType());
        if (param == nullptr) {
            return nullptr;
        }
        // Conformances are read until the '_' that closes this parameter; any failed conformance
        // aborts the whole specialisation.
        while (!nextIf('_')) {
            if (!NodeArena::add(param, parseProtocolConformance())) {
                return nullptr;
            }
        }
        if (!NodeArena::add(specialization, param)) {
            return nullptr;
        }
    }
    return specialization;
}

Node* OldParser::parseFunctionSignatureSpecialization(Node* specialization) {
    // Each encoded parameter gets its own node, even one that records no change, so the
    // specialisation has one child per parameter after its header children.
    while (!nextIf('_')) {
        Node* param = make(NodeKind::FunctionSignatureSpecializationParam);
        if (param == nullptr || !parseFunctionSignatureParam(param) ||
            !NodeArena::add(specialization, param)) {
            return nullptr;
        }
    }
    return specialization;
}

// Fixed prefixes are tried before the option set; "n_" leaves the parameter node without children.
bool OldParser::parseFunctionSignatureParam(Node* param) {
    if (nextIf("n_")) {
        return true; // parameter left unchanged
    }
    if (nextIf("cp")) {
        return parseConstantPropagation(param);
    }
    if (nextIf("cl")) {
        return parseClosurePropagation(param);
    }
    if (nextIf("i_")) {
        return addParamKind(param, param_kind::kBoxToValue);
    }
    if (nextIf("k_")) {
        return addParamKind(param, param_kind::kBoxToStack);
    }
    return parseOptionSetParam(param);
}

bool OldParser::parseConstantPropagation(Node* param) {
    // "fr" marks a function and 'g' a global. Both carry an identifier closed by '_', recorded as
    // the kind followed by the identifier's text as payload.
    bool isFunction = nextIf("fr");
    if (isFunction || nextIf('g')) {
        Node* name = parseIdentifier();
        return name && nextIf('_') &&
               addParamKind(param, isFunction ? param_kind::kConstantPropFunction
                                              : param_kind::kConstantPropGlobal) &&
               addParamPayload(param, name->text);
    }
    std::string_view text;
    // 'i' and "fl" carry the literal text up to the next '_', stored unparsed as the payload.
    bool isInteger = nextIf('i');
    if (isInteger || nextIf("fl")) {
        return parseTextUntilUnderscore(text) &&
               addParamKind(param, isInteger ? param_kind::kConstantPropInteger
                                             : param_kind::kConstantPropFloat) &&
               addParamPayload(param, text);
    }
    if (!nextIf("se")) {
        return false;
    }
    std::uint64_t encoding = 0;
    // Only encodings 0 and 1 are accepted, mapped to the payloads "u8" and "u16", and a 'v' must
    // follow before the string's identifier.
    if (!parseNatural(encoding) || encoding > 1 || !nextIf('v')) {
        return false;
    }
    Node* value = parseIdentifier();
    return value && nextIf('_') && addParamKind(param, param_kind::kConstantPropString) &&
           addParamPayload(param, encoding == 0 ? "u8" : "u16") &&
           addParamPayload(param, value->text);
}

bool OldParser::parseClosurePropagation(Node* param) {
    Node* name = parseIdentifier();
    if (name == nullptr || !addParamKind(param, param_kind::kClosureProp) ||
        !addParamPayload(param, name->text)) {
        return false;
    }
    // The captured argument types follow until '_'; the list ends at the first that fails.
    while (peek() != '_') {
        Node* type = parseType();
        if (type == nullptr) {
            break;
        }
        if (!NodeArena::add(param, type)) {
            return false;
        }
    }
    // Succeeds only if the next character is the closing '_', whether the loop stopped at it or
    // after a failed type.
    return nextIf('_');
}

// Flags must appear in the fixed order d, g, o, s, each at most once, and are ORed together; for
// example "ds_" gives kDead | kExploded.
bool OldParser::parseOptionSetParam(Node* param) {
    std::uint64_t value = 0;
    if (nextIf('d')) {
        value |= param_kind::kDead;
    }
    if (nextIf('g')) {
        value |= param_kind::kOwnedToGuaranteed;
    }
    if (nextIf('o')) {
        value |= param_kind::kGuaranteedToOwned;
    }
    if (nextIf('s')) {
        value |= param_kind::kExploded;
    }
    // A bare '_' sets no flag and is rejected. A flag out of order is also rejected, because it
    // leaves a character other than '_' next.
    return nextIf('_') && value != 0 && addParamKind(param, value);
}

bool OldParser::addParamKind(Node* param, std::uint64_t kind) {
    return NodeArena::add(param, make(NodeKind::FunctionSignatureSpecializationParamKind, kind));
}

bool OldParser::addParamPayload(Node* param, std::string_view text) {
    return NodeArena::add(param, make(NodeKind::FunctionSignatureSpecializationParamPayload, text));
}

// The returned text excludes the underscore, which is consumed; when no underscore remains,
// nothing is consumed and the call fails.
bool OldParser::parseTextUntilUnderscore(std::string_view& text) {
    std::size_t end = rest_.find('_');
    if (end == std::string_view::npos) {
        return false;
    }
    text = rest_.substr(0, end);
    rest_.remove_prefix(end + 1);
    return true;
}

} // namespace symbolication::demangling
