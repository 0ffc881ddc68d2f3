/*
 * Builds a zip archive of a file or directory tree with libzip, recursing through directories in
 * sorted name order. ZipDirectory opens the destination with create-and-truncate and hands the
 * root to a Writer. It calls zip_close, which actually reads the sources and writes the file, only
 * after the whole tree is added. On any failure the handle is discarded and the destination
 * unlinked. Writer dispatches on lstat: links are stored as their target text, regular files are
 * deflated, directories get entries of their own, and other file types are skipped; each entry
 * keeps its unix mode and mtime.
 */
#include "ZipDirectory.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zip.h>

namespace archiver {

namespace {

// A deleter that abandons the archive without writing it; the success path calls zip_close itself
// and then releases the handle.
struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;

// Trailing slashes are stripped first, so "x/App.dSYM/" yields "App.dSYM".
std::string baseName(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Sorting makes the archive order independent of readdir order. On an open failure the list is
// empty and error is set; callers tell this apart from an empty directory only by error.
std::vector<std::string> sortedEntries(const std::string& directory, std::string& error) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(directory.c_str());
    if (!dir) {
        error = directory + ": " + std::strerror(errno);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Adds entries to one open archive that the caller owns; the archive must stay open for as long as
// the Writer is used.
class Writer {
public:
    explicit Writer(zip_t* archive) : archive_(archive) {}

    bool add(const std::string& path, const std::string& entryName, std::string& error) {
        struct stat st {};
        // lstat rather than stat, so a symbolic link is seen as a link and never followed.
        if (::lstat(path.c_str(), &st) != 0) {
            error = path + ": " + std::strerror(errno);
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            return addDirectory(path, entryName, st, error);
        }
        if (S_ISLNK(st.st_mode)) {
            return addLink(path, entryName, st, error);
        }
        if (S_ISREG(st.st_mode)) {
            return addFile(path, entryName, st, error);
        }
        return true; // sockets, fifos and devices have no place in an archive
    }

private:
    bool addDirectory(const std::string& path, const std::string& entryName, const struct stat& st,
                      std::string& error) {
        // An empty name puts the root's contents at the top level with no entry for the root
        // itself; zip_dir_add supplies the trailing slash that marks a directory entry.
        if (!entryName.empty()) {
            const zip_int64_t index = zip_dir_add(archive_, entryName.c_str(), ZIP_FL_ENC_UTF_8);
            if (index < 0 || !setAttributes(index, st)) {
                return fail(error);
            }
        }
        // error is still empty on entry, because ZipDirectory cleared it and every earlier failure
        // has already returned; a non-empty error here therefore means sortedEntries failed.
        const auto names = sortedEntries(path, error);
        if (!error.empty()) {
            return false;
        }
        for (const auto& name : names) {
            // Entry names always join with '/'; with entryName "App.dSYM" and child "Contents",
            // the entry is "App.dSYM/Contents" and the disk path is path + "/Contents".
            const std::string child = entryName.empty() ? name : entryName + "/" + name;
            if (!add(path + "/" + name, child, error)) {
                return false;
            }
        }
        return true;
    }

    bool addFile(const std::string& path, const std::string& entryName, const struct stat& st,
                 std::string& error) {
        // Length -1 means to the end of the file; the file is read only when zip_close writes the
        // archive.
        zip_source_t* source = zip_source_file(archive_, path.c_str(), 0, -1);
        if (!source) {
            return fail(error);
        }
        const zip_int64_t index =
            zip_file_add(archive_, entryName.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            // After a failed add the source still belongs to the caller and must be freed; after a
            // successful add the archive owns it.
            zip_source_free(source);
            return fail(error);
        }
        // Deflate is set explicitly rather than left to libzip's default for each entry.
        if (zip_set_file_compression(archive_, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                                     0) != 0 ||
            !setAttributes(index, st)) {
            return fail(error);
        }
        return true;
    }

    bool addLink(const std::string& path, const std::string& entryName, const struct stat& st,
                 std::string& error) {
        std::vector<char> target(static_cast<std::size_t>(st.st_size) + 1);
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0) {
            error = path + ": " + std::strerror(errno);
            return false;
        }
        // readlink writes no terminator, so the text is copied by the returned length.
        links_.emplace_back(target.data(), static_cast<std::size_t>(length));
        const std::string& stored = links_.back();
        zip_source_t* source = zip_source_buffer(archive_, stored.data(), stored.size(), 0);
        if (!source) {
            return fail(error);
        }
        const zip_int64_t index =
            zip_file_add(archive_, entryName.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            return fail(error);
        }
        // The entry counts as a link only through the S_IFLNK bits that setAttributes writes; its
        // contents are the target text, stored uncompressed.
        if (zip_set_file_compression(archive_, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) !=
                0 ||
            !setAttributes(index, st)) {
            return fail(error);
        }
        return true;
    }

    bool setAttributes(zip_int64_t index, const struct stat& st) {
        const auto i = static_cast<zip_uint64_t>(index);
        // The unix st_mode goes into the high 16 bits, and ZIP_OPSYS_UNIX marks the attributes as
        // unix; a directory with mode 040755 becomes 0x41ED0000.
        const zip_uint32_t attributes = static_cast<zip_uint32_t>(st.st_mode & 0xffff) << 16;
        return zip_file_set_external_attributes(archive_, i, 0, ZIP_OPSYS_UNIX, attributes) == 0 &&
               zip_file_set_mtime(archive_, i, st.st_mtime, 0) == 0;
    }

    // zip_strerror describes the most recent libzip error on this archive.
    bool fail(std::string& error) {
        error = zip_strerror(archive_);
        return false;
    }

    zip_t* archive_;
    // Link targets must outlive the archive's buffer sources until the archive is written.
    std::vector<std::string> links_;
};

} // namespace

bool ZipDirectory(const std::string& source, const std::string& destination, bool keepParent,
                  std::string& error) {
    error.clear();
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) {
        error = source + ": " + std::strerror(errno);
        return false;
    }
    int zipError = 0;
    // ZIP_TRUNCATE starts from an empty archive instead of adding to an existing one at the
    // destination.
    ZipHandle archive(zip_open(destination.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zipError));
    if (!archive) {
        // zip_open reports failure only as an error code, so a zip_error_t is built from it to get
        // a message.
        zip_error_t details;
        zip_error_init_with_code(&details, zipError);
        error = destination + ": " + zip_error_strerror(&details);
        zip_error_fini(&details);
        return false;
    }
    Writer writer(archive.get());
    // A plain file always keeps its own name; a directory keeps its name only with keepParent, so
    // source "x/App.app.dSYM" gives "App.app.dSYM/Contents/..." with it and "Contents/..." without
    // it.
    const std::string top = keepParent || !S_ISDIR(st.st_mode) ? baseName(source) : "";
    if (!writer.add(source, top, error)) {
        // reset discards the unwritten archive, and unlink then removes whatever is at the
        // destination path, including a file that was there before.
        archive.reset();
        ::unlink(destination.c_str());
        return false;
    }
    // Sources are read only now, so a read error on a file surfaces here rather than in add.
    if (zip_close(archive.get()) != 0) {
        // zip_close leaves the handle open on failure, so its error can still be read, and the
        // handle must still be discarded.
        error = zip_strerror(archive.get());
        archive.reset();
        ::unlink(destination.c_str());
        return false;
    }
    // On success zip_close has already freed the handle, so ownership is released rather than
    // discarded a second time.
    archive.release();
    return true;
}

} // namespace archiver
