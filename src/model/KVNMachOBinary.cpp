/*
 * Opens a Mach-O file, wraps each slice it holds, and answers UUID and architecture queries from
 * those wrappers. The opened file lives in a shared OpenedFile that every slice holds as its
 * keep-alive, so slice records stay usable after the binary itself is released. The instance
 * identifier is computed at most once under a once flag and then cached.
 */
#include "model/KVNMachOBinary.h"

#include "model/KVNHashNSString.h"
#include "platform/Files.h"

#include <algorithm>

// Owns the opened file; slices share it so that their records stay valid as long as any of
// them is held.
class KVNMachOBinary::OpenedFile {
public:
    KVNMachOFile file;
    OpenedFile() = default;
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
    // Runs exactly once, when the last holder of this object (the binary or any slice) releases
    // it.
    ~OpenedFile() { KVNMachOFileDestroy(&file); }
};

KVNMachOBinary::KVNMachOBinary(std::string url, std::shared_ptr<const OpenedFile> file)
    : url_(std::move(url)), file_(std::move(file)) {
    // Slices are collected in enumeration order; passing file_ as keepAlive ties each slice's
    // record to the mapping's lifetime.
    KVNMachOFileEnumerateSlices(&file_->file, [this](KVNMachOSliceRecord* slice) {
        slices_.push_back(KVNMachOSlice::initWithSlice(*slice, file_));
    });
}

std::shared_ptr<KVNMachOBinary> KVNMachOBinary::MachOBinaryWithPath(const std::string& path) {
    return initWithURL(platform::AbsolutePath(path));
}

std::shared_ptr<KVNMachOBinary> KVNMachOBinary::initWithURL(const std::string& url) {
    auto file = std::make_shared<OpenedFile>();
    // On failure the OpenedFile is dropped with the shared pointer, so its destructor still calls
    // KVNMachOFileDestroy on the record that failed to initialise.
    if (!KVNMachOFileInitWithPath(&file->file, url.c_str())) {
        return nullptr;
    }
    return std::shared_ptr<KVNMachOBinary>(new KVNMachOBinary(url, std::move(file)));
}

const KVNMachOFile* KVNMachOBinary::file() const {
    return &file_->file;
}

void KVNMachOBinary::enumerateUUIDs(const KVNUUIDBlock& block) const {
    // An empty function is ignored rather than called.
    if (!block) {
        return;
    }
    for (const auto& slice : slices_) {
        block(slice->uuid(), slice->architectureName());
    }
}

std::shared_ptr<KVNMachOSlice>
KVNMachOBinary::sliceForArchitecture(const std::string& architecture) const {
    for (const auto& slice : slices_) {
        if (slice->architectureName() == architecture) {
            return slice;
        }
    }
    return nullptr;
}

std::optional<std::string> KVNMachOBinary::instanceIdentifier() const {
    // The first caller computes the value and every later caller reuses it; an early return leaves
    // instanceIdentifier_ none permanently.
    std::call_once(identifierOnce_, [this] {
        if (slices_.empty()) {
            return;
        }
        std::vector<std::pair<std::string, std::string>> named;
        for (const auto& slice : slices_) {
            if (!slice->uuid()) {
                // A single slice without a UUID makes the whole identifier none.
                return;
            }
            named.emplace_back(slice->architectureName(), *slice->uuid());
        }
        // The stable sort keeps equal architecture names in slice order; e.g. slices (x86_64, U1)
        // and (arm64, U2) join as U2 then U1 before hashing.
        std::stable_sort(named.begin(), named.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::string joined;
        for (const auto& entry : named) {
            joined += entry.second;
        }
        instanceIdentifier_ = KVNHashNSString(joined);
    });
    return instanceIdentifier_;
}

std::string KVNMachOBinary::hashNSString(const std::string& string) {
    return KVNHashNSString(string);
}
