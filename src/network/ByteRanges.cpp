/*
 * Walks byte data as contiguous ranges, either one buffer or a SegmentedData whose shared segments
 * are never merged. Each range carries its offset within the whole, so a block can consume the
 * pieces in order without a copy.
 */
#include "network/ByteRanges.h"

#include "platform/Identifiers.h"

namespace network {

void SegmentedData::append(std::shared_ptr<const std::string> segment) {
    if (!segment) {
        return;
    }
    length_ += segment->size();
    segments_.push_back(std::move(segment));
}

void SegmentedData::append(std::string segment) {
    append(std::make_shared<const std::string>(std::move(segment)));
}

void SegmentedData::enumerateByteRanges(const ByteRangeBlock& block) const {
    std::size_t location = 0;
    for (const auto& segment : segments_) {
        // Empty segments get no call and do not advance location: segments of 3, 0 and 5 bytes
        // give the ranges {0,3} and {3,5}.
        if (segment->empty()) {
            continue;
        }
        bool stop = false;
        block(reinterpret_cast<const std::uint8_t*>(segment->data()),
              ByteRange{location, segment->size()}, &stop);
        if (stop) {
            return;
        }
        location += segment->size();
    }
}

void PLREnumerateByteRangesOfNSDataUsingBlock(std::optional<std::string_view> data,
                                              const ByteRangeBlock& block) {
    bool stop = false;
    const std::string_view bytes = data.value_or(std::string_view());
    block(reinterpret_cast<const std::uint8_t*>(bytes.data()), ByteRange{0, bytes.size()}, &stop);
}

void PLREnumerateByteRangesOfNSDataUsingBlock(const SegmentedData& data,
                                              const ByteRangeBlock& block) {
    data.enumerateByteRanges(block);
}

std::string PLRGenerateUUID() {
    return platform::NewUUIDString();
}

} // namespace network
