/*
 * Implements the two output streams: the memory stream accepts every byte it is offered, and the
 * file stream must be opened before it writes, returning -1 from then on once a write error is
 * seen.
 */
#include "network/OutputStream.h"

namespace network {

std::int64_t MemoryOutputStream::write(const std::uint8_t* bytes, std::size_t maxLength) {
    if (maxLength > 0) {
        data_.append(reinterpret_cast<const char*>(bytes), maxLength);
    }
    return static_cast<std::int64_t>(maxLength);
}

FileOutputStream::~FileOutputStream() {
    close();
}

void FileOutputStream::open() {
    if (file_ != nullptr) {
        return;
    }
    file_ = std::fopen(path_.c_str(), append_ ? "ab" : "wb");
    // A failed open leaves file_ null and failed_ set, so writes return -1; calling open again
    // retries, because only a non-null file_ returns early.
    failed_ = file_ == nullptr;
}

void FileOutputStream::close() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

std::int64_t FileOutputStream::write(const std::uint8_t* bytes, std::size_t maxLength) {
    if (file_ == nullptr || failed_) {
        return -1;
    }
    const std::size_t written = std::fwrite(bytes, 1, maxLength, file_);
    // A short count without a stream error is returned as it is; with an error, partial progress
    // is still reported once (3 of 8 bytes returns 3).
    if (written < maxLength && std::ferror(file_)) {
        failed_ = true;
        return written == 0 ? -1 : static_cast<std::int64_t>(written);
    }
    return static_cast<std::int64_t>(written);
}

} // namespace network
