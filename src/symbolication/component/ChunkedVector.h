#pragma once

// A growing array kept in fixed-size chunks: appending never copies what is already there, so
// filling it with millions of elements never holds the old and the new copy at once, as a
// std::vector's growth does.

#include <cstddef>
#include <memory>
#include <vector>

namespace symbolication::component {

template <typename T, std::size_t ChunkBits = 16> class ChunkedVector {
public:
    static constexpr std::size_t kChunkSize = std::size_t{1} << ChunkBits;

    std::size_t size() const { return size_; }

    T& operator[](std::size_t i) { return chunks_[i >> ChunkBits][i & (kChunkSize - 1)]; }
    const T& operator[](std::size_t i) const {
        return chunks_[i >> ChunkBits][i & (kChunkSize - 1)];
    }

    void push_back(const T& value) {
        if ((size_ & (kChunkSize - 1)) == 0 && (size_ >> ChunkBits) == chunks_.size()) {
            chunks_.push_back(std::make_unique_for_overwrite<T[]>(kChunkSize));
        }
        (*this)[size_++] = value;
    }

    void clear() {
        chunks_.clear();
        size_ = 0;
    }

private:
    std::vector<std::unique_ptr<T[]>> chunks_;
    std::size_t size_ = 0;
};

} // namespace symbolication::component
