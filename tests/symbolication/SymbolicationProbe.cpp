// Loads the symbolication component the way mapsend does and says what it found: the chosen
// library (or "none") and whether every function resolved. Copied into a made-up installation
// by the loader tests.
#include "symbolication/KVNSymbolProcessor.h"
#include "symbolication/KVNSymbolicationProxy.h"

#include <cstdio>

int main() {
    symbolication::KVNSymbolProcessor::load();
    const auto path = symbolication::KVNSymbolicationProxy::pathToLatestCoreSymbolication();
    std::printf("%s\n%s\n", path ? path->c_str() : "none",
                symbolication::KVNSymbolicationProxy::isFullyResolved() ? "resolved"
                                                                        : "unresolved");
    return 0;
}
