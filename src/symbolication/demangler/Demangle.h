#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace symbolication::demangling {

// How many levels of mangled names nested inside specialisation payloads are demangled.
inline constexpr unsigned kMaxPayloadNesting = 2;

// The readable form of a name of the older mangling scheme, or none when the name is not
// one or is malformed. nesting bounds the demangling of names embedded in the result.
std::optional<std::string> DemangleSymbol(std::string_view mangled,
                                          unsigned nesting = kMaxPayloadNesting);

} // namespace symbolication::demangling
