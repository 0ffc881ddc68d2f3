/*
 * Writes and reads the stream's numbers as unsigned LEB128: append writes an entry's four numbers
 * in order, and decode reads them back from an offset and reports where the next entry starts.
 */
#include "symbolication/component/EntryStream.h"

namespace symbolication::component {

void EntryStream::appendNumber(std::uint32_t value) {
    // Seven bits per byte, low bits first, with the high bit set on all bytes but the last: 300
    // becomes 0xAC 0x02.
    while (value >= 0x80) {
        bytes_.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    bytes_.push_back(static_cast<std::uint8_t>(value));
}

bool EntryStream::readNumber(std::uint64_t& offset, std::uint32_t& value) const {
    value = 0;
    // Five bytes carry 35 bits, enough for any 32-bit value; a fifth byte that still has its
    // continuation bit set makes the read fail.
    for (unsigned shift = 0; shift < 35; shift += 7) {
        if (offset >= bytes_.size()) {
            return false;
        }
        const std::uint8_t byte = bytes_[offset++];
        value |= static_cast<std::uint32_t>(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0) {
            return true;
        }
    }
    return false;
}

void EntryStream::append(const Entry& entry) {
    appendNumber(entry.gapBefore);
    appendNumber(entry.length);
    appendNumber(entry.path + 1); // kNone wraps to 0
    appendNumber(entry.line + 1);
}

std::optional<EntryStream::Decoded> EntryStream::decode(std::uint64_t offset) const {
    Decoded decoded;
    std::uint32_t path = 0;
    std::uint32_t line = 0;
    if (!readNumber(offset, decoded.entry.gapBefore) || !readNumber(offset, decoded.entry.length) ||
        !readNumber(offset, path) || !readNumber(offset, line)) {
        return std::nullopt;
    }
    // Subtracting one wraps a stored 0 back to kNone.
    decoded.entry.path = path - 1;
    decoded.entry.line = line - 1;
    decoded.next = offset;
    return decoded;
}

} // namespace symbolication::component
