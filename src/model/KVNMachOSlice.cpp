/*
 * Decodes one slice's load commands into copied values when the wrapper is built: minimum OS and
 * SDK versions, linked dylib paths and the UUID. The walk runs only in the constructor, so
 * accessors read stored values. The copied record still points into memory that keepAlive holds
 * when one is given.
 */
#include "model/KVNMachOSlice.h"

#include "macho/MachOFormat.h"

namespace {

// Any of these four version-minimum commands counts.
bool IsVersionMinimum(std::uint32_t command) {
    return command == macho::kLoadCommandVersionMinMacOSX ||
           command == macho::kLoadCommandVersionMinIPhoneOS ||
           command == macho::kLoadCommandVersionMinTVOS ||
           command == macho::kLoadCommandVersionMinWatchOS;
}

} // namespace

KVNMachOSlice::KVNMachOSlice(const KVNMachOSliceRecord& slice,
                             std::shared_ptr<const void> keepAlive)
    : slice_(slice), keepAlive_(std::move(keepAlive)) {
    KVNMachOSliceEnumerateLoadCommands(
        &slice_, [this](std::uint32_t command, std::uint32_t, const void* pointer) {
            // Each version-minimum command overwrites both versions, so when several are present
            // the last one seen wins.
            if (IsVersionMinimum(command)) {
                minimumOSVersion_ = KVNMachOGetMinimumOSVersion(pointer);
                linkedSDKVersion_ = KVNMachOGetLinkedSDKVersion(pointer);
            } else if (command == macho::kLoadCommandLoadDylib) {
                // A path that does not fit in its command is skipped rather than read past it.
                if (const char* path = KVNMachOGetDylibPath(pointer)) {
                    linkedDylibs_.emplace_back(path);
                }
            } else if (command == macho::kLoadCommandUUID) {
                // A UUID command whose bytes cannot be read leaves uuid_ as it was: none, or the
                // value from an earlier UUID command.
                if (const std::uint8_t* bytes = KVNMachOGetUUID(pointer)) {
                    uuid_ = KVNMachONormalizeUUID(bytes);
                }
            }
        });
}

std::shared_ptr<KVNMachOSlice> KVNMachOSlice::initWithSlice(const KVNMachOSliceRecord& slice,
                                                            std::shared_ptr<const void> keepAlive) {
    return std::make_shared<KVNMachOSlice>(slice, std::move(keepAlive));
}

std::shared_ptr<KVNMachOSlice> KVNMachOSlice::runningSlice() {
    // No keepAlive is passed here, so this slice owns none of the memory its record points into.
    return initWithSlice(KVNMachOSliceGetCurrent());
}

std::string KVNMachOSlice::architectureName() const {
    return KVNMachOSliceGetArchitectureName(&slice_);
}
