#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace network {

struct ByteRange {
    std::size_t location = 0;
    std::size_t length = 0;
};

// Called per contiguous range: the range's first byte, its place in the whole data, and a flag
// the block sets to stop the enumeration.
using ByteRangeBlock = std::function<void(const std::uint8_t* bytes, ByteRange range, bool* stop)>;

// Data made of several buffers that are kept apart rather than flattened into one copy.
class SegmentedData {
public:
    void append(std::shared_ptr<const std::string> segment);
    void append(std::string segment);

    std::size_t length() const { return length_; }
    // Calls the block once per non-empty segment, in order, until it sets the stop flag.
    void enumerateByteRanges(const ByteRangeBlock& block) const;

private:
    std::vector<std::shared_ptr<const std::string>> segments_;
    std::size_t length_ = 0;
};

// Contiguous data (or none): the block is called exactly once with the whole buffer, the range
// from 0 to its length and a stop flag that starts false; absent data is one empty range.
void PLREnumerateByteRangesOfNSDataUsingBlock(std::optional<std::string_view> data,
                                              const ByteRangeBlock& block);
// Segmented data: once per contiguous range, in order, until the block stops it.
void PLREnumerateByteRangesOfNSDataUsingBlock(const SegmentedData& data,
                                              const ByteRangeBlock& block);

// A fresh UUID in canonical form: 36 characters, upper-case hexadecimal in 8-4-4-4-12 groups.
std::string PLRGenerateUUID();

} // namespace network
