#pragma once

#include <string>
#include <string_view>

// SHA-1 of the text's UTF-8 bytes (no terminator) as 40 lower-case hexadecimal characters.
std::string KVNHashNSString(std::string_view string);
