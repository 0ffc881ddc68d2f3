#pragma once

#include "macho/MachO.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// One architecture slice with what its load commands say. The decoded values are copies; the
// record points into the file's mapping, which the slice keeps alive while it exists.
class KVNMachOSlice {
public:
    // Walks the slice's load commands; keepAlive owns the memory the record points into.
    explicit KVNMachOSlice(const KVNMachOSliceRecord& slice,
                           std::shared_ptr<const void> keepAlive = nullptr);
    static std::shared_ptr<KVNMachOSlice>
    initWithSlice(const KVNMachOSliceRecord& slice,
                  std::shared_ptr<const void> keepAlive = nullptr);
    // The running executable's slice (see KVNMachOSliceGetCurrent).
    static std::shared_ptr<KVNMachOSlice> runningSlice();

    const KVNMachOSliceRecord& slice() const { return slice_; }
    // 32 lower-case hexadecimal characters; none when the slice has no LC_UUID.
    const std::optional<std::string>& uuid() const { return uuid_; }
    std::string architectureName() const;
    const std::vector<std::string>& linkedDylibs() const { return linkedDylibs_; }
    const KVNMachOVersion& minimumOSVersion() const { return minimumOSVersion_; }
    const KVNMachOVersion& linkedSDKVersion() const { return linkedSDKVersion_; }

private:
    KVNMachOSliceRecord slice_;
    std::shared_ptr<const void> keepAlive_;
    std::optional<std::string> uuid_;
    std::vector<std::string> linkedDylibs_;
    KVNMachOVersion minimumOSVersion_;
    KVNMachOVersion linkedSDKVersion_;
};
