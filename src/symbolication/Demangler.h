#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace symbolication {

// Turns Swift symbol names whose mangling begins "_T" (the older scheme, and the "_T0" one
// that followed it) into the readable text the language's own tools print by default.
// Symbol names come from files we do not control, so a name that cannot be demangled, of
// whatever shape or size, is returned unchanged.
class Demangler {
public:
    // The readable name, or the input unchanged when it cannot be demangled.
    static std::string demangle(std::string_view mangled);
    // The readable name, or none when the input cannot be demangled.
    static std::optional<std::string> tryDemangle(std::string_view mangled);
};

} // namespace symbolication
