/*
 * Finds and reads a bundle's information dictionary, then answers string lookups from it.
 * bundleWithPath chooses the plist location once and stores what the reader returns, so a bundle
 * whose dictionary is missing still exists and its lookups answer none.
 */
#include "model/Bundle.h"

#include "platform/Files.h"

namespace model {

std::shared_ptr<Bundle> Bundle::bundleWithPath(const std::string& path) {
    if (!platform::IsDirectory(path)) {
        return nullptr;
    }
    // Contents/Info.plist is tried first; when it is absent, the top-level Info.plist path is used
    // even if that file is missing too.
    std::string plist = platform::JoinPath(path, "Contents/Info.plist");
    if (!platform::FileExists(plist)) {
        plist = platform::JoinPath(path, "Info.plist");
    }
    return std::shared_ptr<Bundle>(new Bundle(path, platform::ReadPropertyListFile(plist)));
}

const platform::PlistDict* Bundle::infoDictionary() const {
    return info_ ? info_->asDict() : nullptr;
}

std::optional<std::string> Bundle::objectForInfoDictionaryKey(const std::string& key) const {
    if (!info_) {
        return std::nullopt;
    }
    return platform::StringForKey(*info_, key);
}

std::optional<std::string> Bundle::bundleIdentifier() const {
    return objectForInfoDictionaryKey("CFBundleIdentifier");
}

} // namespace model
