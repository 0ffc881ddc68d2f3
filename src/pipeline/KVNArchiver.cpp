/*
 * Chooses the archiver from the setting, the system path or the executable's directory, in that
 * order.
 */
#include "pipeline/KVNArchiver.h"

#include "platform/Files.h"

#include <cstdlib>

std::optional<std::string> KVNArchiverPath() {
    std::string candidate;
    if (const char* setting = std::getenv("MAPSEND_ARCHIVER"); setting && *setting) {
        candidate = setting;
    } else if (platform::IsExecutableFile(KVNSystemArchiverPath)) {
        candidate = KVNSystemArchiverPath;
    } else {
        const std::string directory =
            platform::DeletingLastPathComponent(platform::ExecutablePath());
        candidate = platform::JoinPath(directory, KVNBundledArchiverName);
    }
    // The executable test applies to whichever candidate was chosen, so a setting that names a
    // non-executable file yields nothing rather than falling back.
    if (!platform::IsExecutableFile(candidate)) {
        return std::nullopt;
    }
    return candidate;
}
