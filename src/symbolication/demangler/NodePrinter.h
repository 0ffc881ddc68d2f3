#pragma once

#include "symbolication/demangler/Node.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace symbolication::demangling {

// Turns a parse tree into the readable form. Output and work are capped: trees that share
// subtrees through substitutions can otherwise print exponentially long text.
class NodePrinter {
public:
    // nesting: how many levels of names embedded in specialisation payloads may still be
    // demangled; at zero they are printed as they stand.
    NodePrinter(std::size_t maxOutput, unsigned nesting)
        : maxOutput_(maxOutput), nesting_(nesting) {}

    std::optional<std::string> render(Node* root);

private:
    enum class TypePrinting { NoType, WithColon, FunctionStyle };

    // Output
    void emit(std::string_view text);
    void emit(char c) { emit(std::string_view(&c, 1)); }
    void emitNumber(std::uint64_t value) { emit(std::to_string(value)); }
    void emitSigned(std::int64_t value) { emit(std::to_string(value)); }
    void fail() { failed_ = true; }

    // Dispatch; returns the context still to be printed after the name when printing
    // as a prefix context.
    Node* print(Node* node, bool asPrefixContext = false);
    bool printGlobalKind(Node* node);
    bool printDescriptorKind(Node* node);
    bool printWitnessKind(Node* node);
    bool printTypeKind(Node* node);
    bool printModifierKind(Node* node);
    bool printGenericKind(Node* node);
    bool printImplKind(Node* node);
    bool printNewerSchemeKind(Node* node);
    bool printNameKind(Node* node);
    bool printEntityKind(Node* node, bool asPrefixContext, Node*& postfix);
    void printChildren(Node* node, std::string_view separator = {});
    void printPrefixed(std::string_view prefix, Node* child);

    // Entities
    Node* printEntity(Node* entity, bool asPrefixContext, TypePrinting typePrinting, bool hasName,
                      std::string_view extraName = {}, std::int64_t extraIndex = -1,
                      std::string_view overwriteName = {});
    void printEntityName(Node* entity, bool hasName, std::string_view& extraName,
                         std::int64_t& extraIndex, bool multiWordName,
                         std::string_view overwriteName);
    void printEntityType(Node* entity, TypePrinting typePrinting, bool multiWordName);
    Node* printAbstractStorage(Node* storage, bool asPrefixContext, std::string_view extraName);
    bool printAccessor(Node* node, bool asPrefixContext, Node*& postfix);

    // Types
    void printFunctionType(Node* labels, Node* function);
    void printFunctionParameters(Node* labels, Node* argumentTuple);
    void printSILBoxType(Node* box);
    void printTupleElement(Node* element);
    void printBoundGeneric(Node* node);
    void printBoundGenericNoSugar(Node* node);
    void printMetatype(Node* node, bool existential);
    void printImplFunctionType(Node* function);
    void printGenericSignature(Node* signature);
    void printLayoutRequirement(Node* requirement);

    // Specialisations
    void printSpecializationPrefix(Node* node, std::string_view description);
    void printFunctionSignatureParams(Node* param);
    void printParamKind(Node* node);
    void printPayload(Node* node);

    std::string out_;
    std::size_t maxOutput_;
    unsigned nesting_;
    std::size_t visits_ = 0;
    bool failed_ = false;
    int depth_ = 0;
};

} // namespace symbolication::demangling
