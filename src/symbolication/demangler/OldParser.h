/*
 * Parses one mangled name of the older scheme by recursive descent over rest_, a view that each
 * helper advances as it consumes characters, so the order of calls follows the order of the
 * grammar. Helpers build nodes in the borrowed arena and report failure as null or false, and each
 * caller passes that failure upward at once instead of backtracking. Type parsers append some
 * nodes to substitutions_. DepthGuard counts nesting in depth_ so that deeply nested input is
 * rejected instead of exhausting the stack.
 */
#pragma once

#include "symbolication/demangler/Node.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace symbolication::demangling {

// Parses names of the older mangling scheme ("_T" not followed by "0") into a node tree.
// Every entry point returns null on malformed input; nothing is read past the end.
class OldParser {
public:
    // Both arguments are held as a view or a reference, so the mangled text and the arena must
    // outlive the parser and every node it returns.
    OldParser(std::string_view mangled, NodeArena& arena) : rest_(mangled), arena_(arena) {}

    Node* parseTopLevel();

private:
    // Each nested production costs one level; deeper input is rejected.
    static constexpr int kMaxDepth = 160;

    // Scoped counter over the parser's depth_: construction adds one level and destruction removes
    // it, so an early return from a guarded function still restores the count.
    class DepthGuard {
    public:
        explicit DepthGuard(OldParser& p) : p_(p) { ++p_.depth_; }
        ~DepthGuard() { --p_.depth_; }
        // Copying is deleted because a copy would decrement depth_ a second time when it is
        // destroyed.
        DepthGuard(const DepthGuard&) = delete;
        DepthGuard& operator=(const DepthGuard&) = delete;
        // This is a greater-than test, so kMaxDepth nested guards are allowed and the next one
        // reports too deep; callers must check it before parsing further.
        bool tooDeep() const { return p_.depth_ > kMaxDepth; }

    private:
        OldParser& p_;
    };

    // Cursor
    bool empty() const { return rest_.empty(); }
    // Yields '\0' at end of input, so callers can test the next character without first checking
    // empty().
    char peek() const { return rest_.empty() ? '\0' : rest_.front(); }
    bool nextIf(char c);
    bool nextIf(std::string_view s);
    bool next(char& c);
    // Consumes and returns the next character when it is one of chars, else returns 0.
    char nextOneOf(std::string_view chars);

    // Node helpers
    Node* make(NodeKind kind, std::string_view text = {}, std::uint64_t index = 0) {
        return arena_.make(kind, text, index);
    }
    Node* make(NodeKind kind, std::uint64_t index) { return arena_.make(kind, index); }
    Node* wrap(NodeKind kind, Node* child);
    Node* wrap2(NodeKind kind, Node* first, Node* second);
    Node* wrapType(Node* child) { return wrap(NodeKind::Type, child); }

    // Numbers and names
    bool parseNatural(std::uint64_t& value);
    bool parseIndex(std::uint64_t& value);
    bool parseBuiltinSize(std::uint64_t& value);
    Node* parseIndexAsNode();
    Node* parseIdentifier(NodeKind kind = NodeKind::Identifier, bool allowOperator = true);
    Node* parseOperatorName(char mode, std::string_view name);
    Node* parseDeclName();
    Node* parseModule();
    Node* parseSubstitutionIndex();
    Node* swiftType(NodeKind kind, std::string_view name);

    // Globals and entities
    Node* parseGlobal();
    Node* parseMetadata();
    Node* parseWitness();
    Node* parseThunk();
    Node* parseValueWitness();
    Node* parseEntity();
    bool parseEntityName(NodeKind basicKind, NodeKind& kind, Node*& name, bool& hasType,
                         bool& wrapStorage);
    bool parseAccessorName(NodeKind& kind, Node*& name);
    Node* buildEntity(NodeKind kind, Node* context, Node* name, bool wrapStorage, Node* type);
    Node* parseContext();
    Node* parseExtension(bool constrained);
    Node* parseNominalType();
    Node* parseDeclaration(NodeKind kind);
    Node* parseBoundGenericType();
    Node* parseBoundGenericArgs(Node* nominal);
    Node* parseProtocolConformance();
    Node* parseProtocolName();
    Node* parseProtocolNameImpl();
    Node* parseProtocolNameInContext(Node* context);
    Node* parseDirectness();
    bool parseReabstractSignature(Node* thunk);

    // Types
    Node* parseType();
    Node* parseTypeImpl();
    Node* parseBuiltinType();
    Node* parseBuiltinVector();
    Node* parseExtendedType();
    Node* parseFunctionType(NodeKind kind);
    Node* parseTuple(bool variadic);
    Node* parseProtocolList();
    Node* parseProtocolListWithClass();
    Node* parseProtocolListWithAnyObject();
    Node* parseMetatypeRepresentation();
    Node* parseArchetype();
    Node* makeAssociatedTypeRef(Node* root);
    Node* parseDependentType();
    Node* parseGenericParamIndex();
    Node* genericParam(std::uint64_t depth, std::uint64_t index);
    Node* parseAssociatedTypeSimple();
    Node* parseAssociatedTypeCompound();
    Node* parseDependentMemberTypeName(Node* base);

    // Generic signatures
    Node* parseGenericSignature(bool pseudogeneric = false);
    Node* parseGenericRequirement();
    Node* parseConstrainedType();
    Node* parseSubstitutedConstraint();
    Node* parseLayoutRequirement(Node* constrained);

    // Lowered function types
    Node* parseImplFunctionType();
    bool parseImplCallee(Node* type);
    bool parseImplAttributes(Node* type);
    Node* parseImplParameterOrResult(NodeKind kind);

    // Specialisations
    Node* parseSpecializedAttribute();
    Node* parseGenericSpecialization(Node* specialization);
    Node* parseFunctionSignatureSpecialization(Node* specialization);
    bool parseFunctionSignatureParam(Node* param);
    bool parseConstantPropagation(Node* param);
    bool parseClosurePropagation(Node* param);
    bool parseOptionSetParam(Node* param);
    bool addParamKind(Node* param, std::uint64_t kind);
    bool addParamPayload(Node* param, std::string_view text);
    bool parseTextUntilUnderscore(std::string_view& text);

    // Unconsumed remainder of the mangled name; a non-owning view that shrinks from the front as
    // characters are accepted.
    std::string_view rest_;
    NodeArena& arena_;
    // Nodes recorded in the order they are parsed, such as each associated type reference built by
    // makeAssociatedTypeRef or parseDependentMemberTypeName.
    std::vector<Node*> substitutions_;
    // Current nesting count, raised and lowered by DepthGuard.
    int depth_ = 0;
};

} // namespace symbolication::demangling
