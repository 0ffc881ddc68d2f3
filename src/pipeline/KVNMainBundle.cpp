#include "pipeline/KVNMainBundle.h"

#include "platform/Files.h"
#include "platform/PropertyList.h"

std::optional<std::string> KVNMainBundleInfoValue(const std::string& key) {
    // Read once into a static. If that read yields nothing, every later lookup answers nothing
    // too, even if the file appears later.
    static const std::optional<platform::PlistValue> info = [] {
        const std::string directory =
            platform::DeletingLastPathComponent(platform::ExecutablePath());
        return platform::ReadPropertyListFile(platform::JoinPath(directory, "Info.plist"));
    }();
    return info ? platform::StringForKey(*info, key) : std::nullopt;
}
