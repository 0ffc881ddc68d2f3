/*
 * Two thin wrappers over DemangleSymbol: one falls back to the input text, and the other passes an
 * empty result through.
 */
#include "symbolication/Demangler.h"

#include "symbolication/demangler/Demangle.h"

#include <utility>

namespace symbolication {

std::string Demangler::demangle(std::string_view mangled) {
    auto demangled = demangling::DemangleSymbol(mangled);
    return demangled ? std::move(*demangled) : std::string(mangled);
}

std::optional<std::string> Demangler::tryDemangle(std::string_view mangled) {
    return demangling::DemangleSymbol(mangled);
}

} // namespace symbolication
