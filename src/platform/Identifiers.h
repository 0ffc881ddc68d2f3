#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// A fresh random UUID in canonical upper-case text: 8-4-4-4-12 hexadecimal digits.
std::string NewUUIDString();

// A fresh process-wide unique string, new on every call (UUID, process id and a counter).
std::string GloballyUniqueString();

// 16 UUID bytes as 32 lower-case hexadecimal characters, in stored order, no dashes.
std::string UUIDBytesToHex(const std::array<std::uint8_t, 16>& bytes);
std::string UUIDBytesToHex(const std::uint8_t* bytes);

// SHA-1 digest of the bytes as 40 lower-case hexadecimal characters.
std::string SHA1Hex(std::string_view bytes);

// Lower-case hexadecimal text of the bytes, high nibble first.
std::string HexLower(const std::uint8_t* bytes, std::size_t length);

} // namespace platform
