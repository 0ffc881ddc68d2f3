#pragma once

#include <cstdint>

struct PLRHostOSVersion {
    std::int64_t majorVersion = 0;
    std::int64_t minorVersion = 0;
    std::int64_t patchVersion = 0;
};

inline constexpr std::int32_t PLRHostNormalizedOSVersionUnknown = 0;

// The host's macOS product version. Elsewhere the setting MAPSEND_HOST_OS_VERSION ("10.11.6")
// stands in for it; without it the version is unknown (all zero).
PLRHostOSVersion PLRHostGetOSVersion();

// The minor version alone, mapped 6..11 to 1060..101100; anything else is unknown.
std::int32_t PLRHostGetNormalizedOSVersion();
std::int32_t PLRHostNormalizeOSVersion(const PLRHostOSVersion& version);

// Parses "major[.minor[.patch]]"; components that are missing or not numbers read as 0.
PLRHostOSVersion PLRHostParseOSVersion(const char* text);
