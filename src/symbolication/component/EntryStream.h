#pragma once

// The source entries of a text index, packed: one per line-table row of the text section, so
// there are millions in a large dSYM. Each is stored as four unsigned LEB128 numbers - the gap
// since the previous entry's end, the length, the path number and the line, the last two
// shifted by one so that "none" is 0 - which takes about five bytes instead of sixteen.

#include "symbolication/component/ChunkedVector.h"

#include <cstdint>
#include <optional>

namespace symbolication::component {

class EntryStream {
public:
    static constexpr std::uint32_t kNone = UINT32_MAX;

    struct Entry {
        std::uint32_t gapBefore = 0;
        std::uint32_t length = 0;
        std::uint32_t path = kNone;
        std::uint32_t line = kNone;
    };
    struct Decoded {
        Entry entry;
        std::uint64_t next = 0; // where the following entry starts
    };

    // Where the next entry will start.
    std::uint64_t size() const { return bytes_.size(); }
    void append(const Entry& entry);
    // None when offset is not inside the stream or the entry there is cut off.
    std::optional<Decoded> decode(std::uint64_t offset) const;

private:
    void appendNumber(std::uint32_t value);
    bool readNumber(std::uint64_t& offset, std::uint32_t& value) const;

    ChunkedVector<std::uint8_t, 20> bytes_;
};

} // namespace symbolication::component
