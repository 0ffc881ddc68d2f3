#pragma once

// Internal helpers of the reader: byte-order-explicit loads and the checked view of a slice's
// Mach-O header that every load-command reader starts from.

#include "macho/MachO.h"

#include <cstdint>
#include <cstring>
#include <optional>

namespace macho::detail {

inline std::uint32_t LoadLE32(const void* p) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
           std::uint32_t(b[3]) << 24;
}

inline std::uint64_t LoadLE64(const void* p) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    return std::uint64_t(LoadLE32(b)) | std::uint64_t(LoadLE32(b + 4)) << 32;
}

inline std::uint16_t LoadLE16(const void* p) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}

inline std::uint32_t LoadBE32(const void* p) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    return std::uint32_t(b[3]) | std::uint32_t(b[2]) << 8 | std::uint32_t(b[1]) << 16 |
           std::uint32_t(b[0]) << 24;
}

inline std::int32_t AsSigned(std::uint32_t value) {
    std::int32_t out;
    std::memcpy(&out, &value, sizeof out);
    return out;
}

// A 16-byte name field holds up to 16 characters, NUL-terminated only when shorter.
inline bool NameFieldEquals(const void* field, const char* name) {
    const auto* text = static_cast<const char*>(field);
    const std::size_t length = strnlen(text, 16);
    return std::strlen(name) == length && std::memcmp(text, name, length) == 0;
}

// What the reader knows about a slice's header once it has checked it.
struct SliceHeader {
    const std::uint8_t* start = nullptr;
    bool is64 = false;
    bool swapped = false; // opposite byte order: named, but its commands are not walked
    std::int32_t cpuType = 0;
    std::int32_t cpuSubtype = 0;
    std::uint32_t commandCount = 0;
    const std::uint8_t* commands = nullptr;
    const std::uint8_t* end = nullptr; // no read of a load command goes at or past this
};

// Answers nothing when the slice has no start, the magic is not a Mach-O one, or the header
// does not fit in the slice's known extent.
std::optional<SliceHeader> ReadSliceHeader(const KVNMachOSliceRecord& slice);

} // namespace macho::detail
