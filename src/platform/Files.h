#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Existence follows symbolic links, as the platform's file manager does.
bool FileExists(const std::string& path);
bool IsDirectory(const std::string& path);
bool IsRegularFile(const std::string& path);
bool IsExecutableFile(const std::string& path);
bool RemoveFile(const std::string& path);
// Removes a file or a whole directory tree.
bool RemoveTree(const std::string& path);

// Names (not paths) of the entries of a directory, sorted byte-wise; nothing when unreadable.
std::optional<std::vector<std::string>> ListDirectory(const std::string& path);

std::optional<std::string> ReadFile(const std::string& path);
// Writes through a temporary file beside the target and renames it into place.
bool WriteFileAtomically(const std::string& path, const std::string& contents);

// A file written piece by piece that appears at its path, whole, only on commit(); dropped
// (nothing left behind) when a write fails or the writer goes away uncommitted.
class AtomicFileWriter {
public:
    explicit AtomicFileWriter(const std::string& path);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    bool write(std::string_view bytes);
    bool commit();

private:
    void discard();

    std::string path_;
    std::string temp_;
    int fd_ = -1;
};

// Path helpers over '/'-separated text.
std::string JoinPath(const std::string& directory, const std::string& component);
std::string LastPathComponent(const std::string& path);
std::string DeletingLastPathComponent(const std::string& path);
std::string PathExtension(const std::string& path);
std::string AbsolutePath(const std::string& path);

// The user's directories: $TMPDIR or /tmp; $XDG_CACHE_HOME or ~/.cache;
// $XDG_DATA_HOME or ~/.local/share.
std::string TemporaryDirectory();
std::string CachesDirectory();
std::string ApplicationSupportDirectory();

// The running executable's absolute path (from /proc/self/exe).
std::string ExecutablePath();

// A read-only memory mapping of a whole file; unmapped when the object goes.
class MappedFile {
public:
    static std::optional<MappedFile> Open(const std::string& path);
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    MappedFile(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace platform
