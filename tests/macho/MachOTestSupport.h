#pragma once

// Test helpers: a file that removes itself, and an opened Mach-O file with its slices.

#include "macho/MachO.h"
#include "platform/Files.h"
#include "platform/Identifiers.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace machotest {

class TempFile {
public:
    explicit TempFile(const std::string& contents)
        : path_(
              platform::JoinPath(testing::TempDir(), "macho-" + platform::GloballyUniqueString())) {
        EXPECT_TRUE(platform::WriteFileAtomically(path_, contents));
    }
    ~TempFile() { platform::RemoveFile(path_); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Opens a file and destroys it again when it goes.
class OpenFile {
public:
    explicit OpenFile(const std::string& path) {
        opened_ = KVNMachOFileInitWithPath(&file_, path.c_str());
    }
    ~OpenFile() { KVNMachOFileDestroy(&file_); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    bool opened() const { return opened_; }
    const KVNMachOFile* file() const { return &file_; }
    std::vector<KVNMachOSliceRecord> slices() const {
        std::vector<KVNMachOSliceRecord> out;
        KVNMachOFileEnumerateSlices(&file_, [&](KVNMachOSliceRecord* s) { out.push_back(*s); });
        return out;
    }

private:
    KVNMachOFile file_;
    bool opened_ = false;
};

struct Command {
    std::uint32_t kind;
    std::uint32_t size;
    const void* pointer;
};

inline std::vector<Command> Walk(KVNMachOSliceRecord& slice) {
    std::vector<Command> out;
    KVNMachOSliceEnumerateLoadCommands(
        &slice, [&](std::uint32_t kind, std::uint32_t size, const void* pointer) {
            out.push_back({kind, size, pointer});
        });
    return out;
}

// A slice over a buffer, as a file enumeration gives it.
inline KVNMachOSliceRecord SliceOver(const std::string& bytes) {
    KVNMachOSliceRecord slice;
    slice.startAddress = bytes.data();
    slice.size = bytes.size();
    return slice;
}

} // namespace machotest
