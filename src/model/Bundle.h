#pragma once

#include "platform/PropertyList.h"

#include <memory>
#include <optional>
#include <string>

namespace model {

// A bundle directory and its information dictionary: Contents/Info.plist (or Info.plist at the
// top for flat bundles), read with libplist, XML or binary.
class Bundle {
public:
    // Opens when the path is an existing directory; the dictionary may still be missing.
    static std::shared_ptr<Bundle> bundleWithPath(const std::string& path);

    const std::string& bundlePath() const { return path_; }
    // Null when there is no Info.plist or it is not a dictionary.
    const platform::PlistDict* infoDictionary() const;
    // The string under the key; none when absent or not a string.
    std::optional<std::string> objectForInfoDictionaryKey(const std::string& key) const;
    std::optional<std::string> bundleIdentifier() const;

private:
    Bundle(std::string path, std::optional<platform::PlistValue> info)
        : path_(std::move(path)), info_(std::move(info)) {}

    std::string path_;
    std::optional<platform::PlistValue> info_;
};

} // namespace model
