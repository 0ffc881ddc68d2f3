#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Full Unicode lower-casing (root locale) of UTF-8 text.
std::string ToLowerFull(std::string_view utf8);

// Number of user-perceived characters (extended grapheme clusters) in UTF-8 text.
std::size_t CountGraphemes(std::string_view utf8);

// Number of UTF-16 code units the UTF-8 text takes.
std::size_t CountUTF16Units(std::string_view utf8);

// The longest prefix of the text that fits in the given number of UTF-16 code units,
// never splitting a surrogate pair.
std::string TruncateToUTF16Units(std::string_view utf8, std::size_t maxUnits);

} // namespace platform
