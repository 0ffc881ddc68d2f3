#include "symbolication/demangler/Demangle.h"

#include "symbolication/demangler/Node.h"
#include "symbolication/demangler/NodePrinter.h"
#include "symbolication/demangler/OldParser.h"

#include <cstddef>

namespace symbolication::demangling {
namespace {

// Generous for real names (a few thousand nodes and a few kilobytes of text at most),
// small enough that a hostile name cannot exhaust memory.
constexpr std::size_t kMaxNodes = std::size_t{1} << 18;
constexpr std::size_t kMaxOutput = std::size_t{1} << 20;

} // namespace

std::optional<std::string> DemangleSymbol(std::string_view mangled, unsigned nesting) {
    // "_T0" starts the newer scheme, which this parser does not read.
    if (!mangled.starts_with("_T") || mangled.starts_with("_T0")) {
        return std::nullopt;
    }
    NodeArena arena(kMaxNodes);
    OldParser parser(mangled, arena);
    Node* root = parser.parseTopLevel();
    if (root == nullptr) {
        return std::nullopt;
    }
    NodePrinter printer(kMaxOutput, nesting);
    return printer.render(root);
}

} // namespace symbolication::demangling
