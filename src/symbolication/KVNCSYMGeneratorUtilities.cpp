/*
 * Builds a cSYM path by replacing the dSYM's last path component. For example, "/a/App.dSYM",
 * arm64 and uuid U give "/a/arm64-U.csym".
 */
#include "symbolication/KVNCSYMGeneratorUtilities.h"

#include "platform/Files.h"

namespace symbolication {

std::string KVNCSYMGeneratorUtilities::csymPathForArchitecture(const std::string& architecture,
                                                               const std::string& uuid,
                                                               const std::string& dsymPath) {
    return platform::JoinPath(platform::DeletingLastPathComponent(dsymPath),
                              architecture + "-" + uuid + ".csym");
}

} // namespace symbolication
