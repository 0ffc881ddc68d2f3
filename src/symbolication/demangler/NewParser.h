#pragma once

#include "symbolication/demangler/Node.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace symbolication::demangling {

// Parses names of the newer scheme that begins "_T0". Unlike the older scheme it is a
// postfix notation: operators pop their operands from a node stack. Every pop that finds
// nothing suitable makes the whole name fail, so malformed input never half-prints.
class NewParser {
public:
    NewParser(std::string_view mangled, NodeArena& arena) : text_(mangled), arena_(arena) {}

    // Expects the whole name, prefix included.
    Node* parseTopLevel();

private:
    static constexpr std::size_t kMaxStack = std::size_t{1} << 16;
    static constexpr int kMaxRepeatCount = 2048;
    static constexpr std::size_t kMaxWords = 26;
    static constexpr int kMaxBoundGenericDepth = 128;

    // Cursor. nextChar() yields 0 at the end without consuming; pushBack() undoes the last
    // nextChar() if it consumed a character (which may itself be a NUL inside the name).
    char peekChar() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    char nextChar() {
        lastConsumed_ = pos_ < text_.size();
        return lastConsumed_ ? text_[pos_++] : '\0';
    }
    void pushBack() {
        if (lastConsumed_) {
            --pos_;
            lastConsumed_ = false;
        }
    }
    bool nextIf(char c);
    int demangleNatural();
    int demangleIndex();
    Node* demangleIndexAsNode();

    // Node construction: a missing operand makes the result missing too.
    Node* make(NodeKind kind, std::string_view text = {}, std::uint64_t index = 0) {
        return arena_.make(kind, text, index);
    }
    Node* makeIndexed(NodeKind kind, std::uint64_t index) { return arena_.make(kind, index); }
    Node* withChild(NodeKind kind, Node* child);
    Node* withChildren(NodeKind kind, Node* a, Node* b);
    Node* withChildren(NodeKind kind, Node* a, Node* b, Node* c);
    static Node* addChild(Node* parent, Node* child) {
        return NodeArena::add(parent, child) ? parent : nullptr;
    }
    Node* type(Node* child) { return withChild(NodeKind::Type, child); }
    Node* changeKind(Node* node, NodeKind kind);
    Node* swiftType(NodeKind kind, std::string_view name);

    // Node stack
    bool push(Node* node);
    Node* pop();
    Node* pop(NodeKind kind);
    template <typename Pred> Node* popIf(Pred pred) {
        return !stack_.empty() && pred(stack_.back()->kind) ? pop() : nullptr;
    }
    Node* popTypeAndGetChild();
    Node* popTypeAndGetAnyGeneric();
    Node* popModule();
    Node* popContext();
    Node* popProtocol();
    Node* popProtocolConformance();
    Node* popTuple();
    Node* popTypeList();
    Node* popFunctionType(NodeKind kind);
    Node* popFunctionParams(NodeKind kind);
    Node* popFunctionParamLabels(Node* functionType);
    Node* popAssocTypeName();
    // The names down to the first-element marker, outermost first; nullopt if one is missing.
    std::optional<std::vector<Node*>> popAssocTypeNames();
    Node* popAssocTypePath();

    // Operators
    Node* demangleOperator();
    Node* demangleLetterOperator(char c);
    Node* demangleLowerOperator(char c);
    Node* demangleIdentifier();
    bool appendWords(std::string& identifier, bool& hasWordSubsts);
    void recordWords(std::string_view slice);
    Node* demangleOperatorIdentifier();
    Node* demangleMultiSubstitutions();
    Node* pushMultiSubstitutions(int repeatCount, std::size_t index);
    Node* demangleStandardSubstitution();
    Node* demangleLocalIdentifier();

    // Types
    Node* demangleBuiltinType();
    Node* demangleAnyGenericType(NodeKind kind);
    Node* demangleBoundGenericType();
    Node* demangleBoundGenericArgs(Node* nominal, const std::vector<Node*>& typeLists,
                                   std::size_t index, int depth);
    Node* rebuildWithBoundParent(Node* nominal, const std::vector<Node*>& typeLists,
                                 std::size_t index, int depth);
    Node* demangleExtensionContext();
    Node* demangleProtocolList();
    Node* demangleSpecialType();
    Node* demangleSILBoxType(bool generic);
    Node* demangleMetatypeRepresentation();
    Node* demangleArchetype();
    Node* demangleAssociatedTypeSimple(Node* genericParam);
    Node* demangleAssociatedTypeCompound(Node* genericParam);
    Node* demangleGenericParamIndex();
    Node* genericParam(int depth, int index);
    Node* demangleGenericSignature(bool hasParamCounts);
    Node* demangleGenericRequirement();
    Node* demangleLayoutRequirement(Node* constrained);
    Node* demangleGenericType();
    Node* demangleImplFunctionType();
    Node* demangleImplParamConvention();
    Node* demangleImplResultConvention(NodeKind kind);

    // Entities, thunks and metadata
    Node* demanglePlainFunction();
    Node* demangleFunctionEntity();
    Node* demangleEntity(NodeKind kind);
    Node* demangleVariable();
    Node* demangleSubscript();
    Node* demangleAccessor(Node* storage);
    Node* demangleThunkOrSpecialization();
    Node* demangleReabstractionThunk(bool helper);
    Node* demangleOutlinedVariable();
    Node* demangleBridgedMethod();
    Node* demangleWitness();
    Node* demangleOutlinedOperation();
    Node* demangleValueWitness();
    Node* demangleMetatype();
    Node* demangleGenericSpecialization(NodeKind kind);
    Node* demangleSpecializationAttributes(NodeKind kind);
    Node* demangleFunctionSpecialization();
    Node* demangleFuncSpecParam(NodeKind kind);
    Node* demangleConstantPropParam(Node* param);
    Node* demangleOptionSetParam(Node* param, char first);
    bool attachSpecializationParamPayloads(Node* specialization);

    std::string_view text_;
    std::size_t pos_ = 0;
    bool lastConsumed_ = false;
    NodeArena& arena_;
    std::vector<Node*> stack_;
    std::vector<Node*> substitutions_;
    std::array<std::string_view, kMaxWords> words_{};
    std::size_t numWords_ = 0;
};

} // namespace symbolication::demangling
