#include "symbolication/demangler/Demangle.h"

#include "symbolication/demangler/NewParser.h"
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
    if (!mangled.starts_with("_T")) {
        return std::nullopt;
    }
    NodeArena arena(kMaxNodes);
    Node* root = nullptr;
    // "_T0" starts the newer scheme; any other "_T" name is of the older one.
    if (mangled.starts_with("_T0")) {
        NewParser parser(mangled, arena);
        root = parser.parseTopLevel();
    } else {
        OldParser parser(mangled, arena);
        root = parser.parseTopLevel();
    }
    if (root == nullptr) {
        return std::nullopt;
    }
    NodePrinter printer(kMaxOutput, nesting);
    return printer.render(root);
}

} // namespace symbolication::demangling
