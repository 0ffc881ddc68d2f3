#pragma once

#include "macho/MachO.h"
#include "model/KVNMachOSlice.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// (uuid, architecture name) of one slice; the uuid is none when the slice has no LC_UUID.
using KVNUUIDBlock =
    std::function<void(const std::optional<std::string>& uuid, const std::string& architecture)>;

// One Mach-O file, opened and mapped for the object's lifetime, with its slices in file order.
// URLs of local files are kept as their file-system paths.
class KVNMachOBinary {
public:
    // Opens the file at the path (made absolute); none when it cannot be opened and mapped.
    static std::shared_ptr<KVNMachOBinary> MachOBinaryWithPath(const std::string& path);
    static std::shared_ptr<KVNMachOBinary> initWithURL(const std::string& url);

    const std::string& URL() const { return url_; }
    const std::string& path() const { return url_; }
    const std::vector<std::shared_ptr<KVNMachOSlice>>& slices() const { return slices_; }
    // Our addition: the open file record (valid while this object exists).
    const KVNMachOFile* file() const;

    void enumerateUUIDs(const KVNUUIDBlock& block) const;
    // The first slice whose architecture name equals the argument.
    std::shared_ptr<KVNMachOSlice> sliceForArchitecture(const std::string& architecture) const;
    // SHA-1 of the slices' UUIDs, concatenated in ascending order of architecture name. None
    // when a slice has no UUID (or there are no slices): there is nothing to identify it by.
    std::optional<std::string> instanceIdentifier() const;

    static std::string hashNSString(const std::string& string);

private:
    class OpenedFile;
    KVNMachOBinary(std::string url, std::shared_ptr<const OpenedFile> file);

    std::string url_;
    std::shared_ptr<const OpenedFile> file_;
    std::vector<std::shared_ptr<KVNMachOSlice>> slices_;
    mutable std::once_flag identifierOnce_;
    mutable std::optional<std::string> instanceIdentifier_;
};
