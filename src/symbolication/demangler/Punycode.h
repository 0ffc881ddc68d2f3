#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace symbolication::demangling {

// Decodes the Punycode variant used in mangled identifiers ('_' delimits the basic code
// points, digits are a-z then A-J) into UTF-8. None for malformed or oversized input.
std::optional<std::string> DecodePunycodeToUTF8(std::string_view encoded);

} // namespace symbolication::demangling
