#pragma once

// The service this tool delivers to.
inline constexpr const char* KVNDashboardDomain = "dashboard.korvane.com";
inline constexpr const char* KVNSupportEmailAddress = "support@korvane.com";

// Platform identifiers of the kit platform. "watch" is defined beside the others but the tool never
// accepts it.
inline constexpr const char* KVNSDKKitPlatformIdentifierIOS = "ios";
inline constexpr const char* KVNSDKKitPlatformIdentifierMac = "mac";
inline constexpr const char* KVNSDKKitPlatformIdentifierTVOS = "tvos";
inline constexpr const char* KVNSDKKitPlatformIdentifierWatch = "watch";
