/*
 * Thin wrappers over POSIX calls and std::filesystem for file tests, whole-file reads, atomic
 * writes, '/'-separated path text, per-user directories and read-only mappings. Failures come back
 * as false, an empty string or nothing, and the filesystem calls use their error_code overloads.
 * AtomicFileWriter keeps a temporary file open beside the target; write may be called repeatedly
 * before one commit renames the file into place, while a failed write or destruction without
 * commit removes it. MappedFile owns its mapping and hands it over on move.
 */
#include "platform/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace fs = std::filesystem;

bool FileExists(const std::string& path) {
    struct stat st {};
    // An empty path is reported as missing without calling stat.
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsExecutableFile(const std::string& path) {
    return IsRegularFile(path) && ::access(path.c_str(), X_OK) == 0;
}

bool RemoveFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

bool RemoveTree(const std::string& path) {
    std::error_code ec;
    // Returns false when nothing was removed, so a path that does not exist counts as a failure.
    return fs::remove_all(path, ec) > 0 && !ec;
}

std::optional<std::vector<std::string>> ListDirectory(const std::string& path) {
    std::error_code ec;
    fs::directory_iterator it(path, ec);
    if (ec) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (const auto& entry : it) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration order is unspecified, so sorting gives callers a stable listing.
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> ReadFile(const std::string& path) {
    // One allocation of the file's size and plain reads: archives can be large.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string contents;
    contents.resize(static_cast<std::size_t>(st.st_size));
    std::size_t filled = 0;
    for (;;) {
        // Example: a 100-byte file fills the string in one read, is then grown by 65536 to look
        // for more, the next read returns 0, and the string is cut back to 100. A file whose stat
        // size is 0 starts with that growth.
        if (filled == contents.size()) {
            contents.resize(contents.size() + 65536); // the file may have grown, or is a pipe
        }
        const ssize_t n = ::read(fd, contents.data() + filled, contents.size() - filled);
        // An interrupted read is retried without losing what is already filled.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        filled += static_cast<std::size_t>(n);
    }
    ::close(fd);
    contents.resize(filled);
    return contents;
}

// mkstemp replaces the six X characters of temp_ in place, so temp_ then holds the real temporary
// name. On failure fd_ is -1, and every write and commit returns false.
AtomicFileWriter::AtomicFileWriter(const std::string& path) : path_(path), temp_(path + ".XXXXXX") {
    fd_ = ::mkstemp(temp_.data());
}

AtomicFileWriter::~AtomicFileWriter() {
    discard();
}

// Idempotent: after the first call fd_ is -1, so the destructor does nothing after a commit or a
// failed write.
void AtomicFileWriter::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(temp_.c_str());
        fd_ = -1;
    }
}

bool AtomicFileWriter::write(std::string_view bytes) {
    // Loops because write may accept fewer bytes than given; a result of zero or an error drops
    // the temporary file.
    while (fd_ >= 0 && !bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n <= 0) {
            discard();
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return fd_ >= 0;
}

bool AtomicFileWriter::commit() {
    if (fd_ < 0) {
        return false;
    }
    ::fchmod(fd_, 0644);
    const bool closed = ::close(fd_) == 0;
    // Cleared before the rename, so the destructor never closes or removes anything after commit,
    // whatever the outcome.
    fd_ = -1;
    // The temporary file sits in the target's directory, so the rename replaces the target in one
    // step and readers see either the old file or the new one.
    if (!closed || ::rename(temp_.c_str(), path_.c_str()) != 0) {
        ::unlink(temp_.c_str());
        return false;
    }
    return true;
}

bool WriteFileAtomically(const std::string& path, const std::string& contents) {
    AtomicFileWriter writer(path);
    return writer.write(contents) && writer.commit();
}

// Examples: ("", "a") gives "a", ("/", "a") gives "/a", ("x", "a") gives "x/a".
std::string JoinPath(const std::string& directory, const std::string& component) {
    if (directory.empty()) {
        return component;
    }
    if (directory.back() == '/') {
        return directory + component;
    }
    return directory + "/" + component;
}

namespace {

std::string trimTrailingSlashes(const std::string& path) {
    std::string out = path;
    // Keeps a lone "/" so the root is never reduced to an empty string.
    while (out.size() > 1 && out.back() == '/') {
        out.pop_back();
    }
    return out;
}

} // namespace

std::string LastPathComponent(const std::string& path) {
    const std::string trimmed = trimTrailingSlashes(path);
    const auto slash = trimmed.rfind('/');
    // Examples: "/a/b/" gives "b", "/" gives "/", "a" gives "a".
    if (slash == std::string::npos || trimmed == "/") {
        return trimmed;
    }
    return trimmed.substr(slash + 1);
}

std::string DeletingLastPathComponent(const std::string& path) {
    const std::string trimmed = trimTrailingSlashes(path);
    const auto slash = trimmed.rfind('/');
    // Examples: "a" gives "", "/a" gives "/", "/a/b/" gives "/a".
    if (slash == std::string::npos) {
        return "";
    }
    return slash == 0 ? "/" : trimmed.substr(0, slash);
}

std::string PathExtension(const std::string& path) {
    const std::string last = LastPathComponent(path);
    const auto dot = last.rfind('.');
    // A leading dot marks a hidden name, not an extension: ".profile" gives "", while "a.tar.gz"
    // gives "gz".
    if (dot == std::string::npos || dot == 0) {
        return "";
    }
    return last.substr(dot + 1);
}

std::string AbsolutePath(const std::string& path) {
    if (!path.empty() && path.front() == '/') {
        return path;
    }
    std::error_code ec;
    auto cwd = fs::current_path(ec);
    // When the working directory cannot be read, the relative path comes back unchanged.
    return ec ? path : JoinPath(cwd.string(), path);
}

namespace {

std::string envOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    // A variable set to the empty string counts as unset.
    return value && *value ? std::string(value) : fallback;
}

std::string homeDirectory() {
    return envOr("HOME", "/tmp");
}

} // namespace

std::string TemporaryDirectory() {
    // Example: a TMPDIR of "/tmp/" gives "/tmp", so the result is the same with or without a
    // trailing slash.
    return trimTrailingSlashes(envOr("TMPDIR", "/tmp"));
}

std::string CachesDirectory() {
    return envOr("XDG_CACHE_HOME", homeDirectory() + "/.cache");
}

std::string ApplicationSupportDirectory() {
    return envOr("XDG_DATA_HOME", homeDirectory() + "/.local/share");
}

std::string ExecutablePath() {
    std::error_code ec;
    auto path = fs::read_symlink("/proc/self/exe", ec);
    // Empty when the link cannot be read.
    return ec ? std::string() : path.string();
}

std::optional<MappedFile> MappedFile::Open(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    // mmap rejects a zero length, so an empty file becomes a mapping with null data and size 0.
    if (size == 0) {
        ::close(fd);
        return MappedFile(nullptr, 0);
    }
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (data == MAP_FAILED) {
        return std::nullopt;
    }
    return MappedFile(static_cast<const std::uint8_t*>(data), size);
}

MappedFile::MappedFile(MappedFile&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        // Unmaps the current mapping first so that it is released when replaced; the source is
        // left empty so its destructor unmaps nothing.
        if (data_) {
            ::munmap(const_cast<std::uint8_t*>(data_), size_);
        }
        data_ = other.data_;
        size_ = other.size_;
        other.data_ = nullptr;
        other.size_ = 0;
    }
    return *this;
}

MappedFile::~MappedFile() {
    if (data_) {
        ::munmap(const_cast<std::uint8_t*>(data_), size_);
    }
}

} // namespace platform
