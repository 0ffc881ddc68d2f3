#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace network {

// A byte sink that may accept fewer bytes than offered, as a stream does.
class OutputStream {
public:
    virtual ~OutputStream() = default;

    virtual void open() = 0;
    virtual void close() = 0;
    // Writes up to maxLength bytes; returns how many were accepted, or -1 on error.
    virtual std::int64_t write(const std::uint8_t* bytes, std::size_t maxLength) = 0;
};

// Collects everything written, in memory.
class MemoryOutputStream : public OutputStream {
public:
    void open() override {}
    void close() override {}
    std::int64_t write(const std::uint8_t* bytes, std::size_t maxLength) override;

    const std::string& data() const { return data_; }
    std::string takeData() { return std::move(data_); }

private:
    std::string data_;
};

// Writes to a file, truncating it on open unless appending.
class FileOutputStream : public OutputStream {
public:
    FileOutputStream(std::string path, bool append) : path_(std::move(path)), append_(append) {}
    ~FileOutputStream() override;
    FileOutputStream(const FileOutputStream&) = delete;
    FileOutputStream& operator=(const FileOutputStream&) = delete;

    void open() override;
    void close() override;
    // -1 when the file could not be opened or the write failed.
    std::int64_t write(const std::uint8_t* bytes, std::size_t maxLength) override;

    bool isOpen() const { return file_ != nullptr; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    bool append_;
    std::FILE* file_ = nullptr;
    bool failed_ = false;
};

} // namespace network
