/*
 * Reads the host OS version from the system version property list, or else from
 * MAPSEND_HOST_OS_VERSION. It parses the text into three numbers and maps the minor number to a
 * normalized code.
 */
#include "pipeline/PLRHostVersion.h"

#include "platform/Files.h"
#include "platform/PropertyList.h"

#include <cstdlib>
#include <string>

// strtoll reads each number in turn. Parsing stops at the first component that is not a number or
// is not followed by a dot, and the remaining fields stay 0. "10.11.6" gives 10, 11 and 6; "10"
// gives 10, 0 and 0; a null text gives all zero.
PLRHostOSVersion PLRHostParseOSVersion(const char* text) {
    PLRHostOSVersion version;
    std::int64_t* fields[] = {&version.majorVersion, &version.minorVersion, &version.patchVersion};
    const char* cursor = text ? text : "";
    for (std::int64_t* field : fields) {
        char* end = nullptr;
        const long long value = std::strtoll(cursor, &end, 10);
        if (end == cursor) {
            break;
        }
        *field = value;
        if (*end != '.') {
            break;
        }
        cursor = end + 1;
    }
    return version;
}

namespace {

// On a macOS host the product version sits in the system's version property list.
std::optional<std::string> macOSProductVersion() {
    const auto plist =
        platform::ReadPropertyListFile("/System/Library/CoreServices/SystemVersion.plist");
    return plist ? platform::StringForKey(*plist, "ProductVersion") : std::nullopt;
}

} // namespace

PLRHostOSVersion PLRHostGetOSVersion() {
    if (const auto product = macOSProductVersion()) {
        return PLRHostParseOSVersion(product->c_str());
    }
    if (const char* setting = std::getenv("MAPSEND_HOST_OS_VERSION")) {
        return PLRHostParseOSVersion(setting);
    }
    // With neither source present the version is all zero, and that normalizes to unknown.
    return {};
}

// For example, 10.9 maps to 1090 and 10.10 maps to 101000.
std::int32_t PLRHostNormalizeOSVersion(const PLRHostOSVersion& version) {
    switch (version.minorVersion) {
    case 6:
        return 1060;
    case 7:
        return 1070;
    case 8:
        return 1080;
    case 9:
        return 1090;
    case 10:
        return 101000;
    case 11:
        return 101100;
    default:
        return PLRHostNormalizedOSVersionUnknown;
    }
}

std::int32_t PLRHostGetNormalizedOSVersion() {
    return PLRHostNormalizeOSVersion(PLRHostGetOSVersion());
}
