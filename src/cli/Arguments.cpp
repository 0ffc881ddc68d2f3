/*
 * Checks the command-line arguments in a fixed order (path first, then key, then platform) and
 * throws InvalidInput with a message for the user at the first failure.
 */
#include "cli/Arguments.h"

#include "cli/ArgumentError.h"
#include "cli/Constants.h"
#include "platform/Files.h"
#include "platform/Unicode.h"

#include <string_view>

namespace cli {

namespace {

constexpr std::size_t kAPIKeyLength = 40;
constexpr std::string_view kAPIKeyAlphabet = "abcdef0123456789";

void checkPath(const std::string& path) {
    if (!platform::FileExists(path)) {
        throw ArgumentError::InvalidInput("invalid dSYM path: " + path);
    }
}

// The key arrives already lower-cased, so upper-case hex passes: "ABC…" becomes "abc…". Example:
// 39 hex digits plus an e with a combining accent count as 40 and pass the length check, then fail
// the alphabet check on the accent's bytes.
void checkAPIKey(const std::string& key) {
    // User-perceived characters: a letter with a combining mark counts once.
    if (platform::CountGraphemes(key) != kAPIKeyLength) {
        throw ArgumentError::InvalidInput("API key invalid length (!= 40 characters): " + key);
    }
    // The alphabet is ASCII, so any byte outside it means a character outside it.
    if (key.find_first_not_of(kAPIKeyAlphabet) != std::string::npos) {
        throw ArgumentError::InvalidInput("API key (" + key +
                                          ") contains illegal characters. Only characters in "
                                          "[a-f] and [0-9] are valid.");
    }
}

void checkPlatform(const std::string& platformName) {
    // Compared exactly and case-sensitively, so "iOS" is rejected.
    for (const char* accepted : {KVNSDKKitPlatformIdentifierIOS, KVNSDKKitPlatformIdentifierMac,
                                 KVNSDKKitPlatformIdentifierTVOS}) {
        if (platformName == accepted) {
            return;
        }
    }
    throw ArgumentError::InvalidInput(
        "Invalid platform name (" + platformName + "); valid platform names are '" +
        KVNSDKKitPlatformIdentifierIOS + "', '" + KVNSDKKitPlatformIdentifierMac + "' or '" +
        KVNSDKKitPlatformIdentifierTVOS + "'");
}

} // namespace

ValidatedArguments validateArguments(const std::vector<std::string>& arguments) {
    if (arguments.size() < 3) {
        throw ArgumentError::InsufficientArguments();
    }
    // Field order matters here: argument 0 is the key, argument 1 the platform and argument 2 the
    // path.
    ValidatedArguments validated{platform::ToLowerFull(arguments[0]), arguments[1], arguments[2]};
    checkPath(validated.path);
    checkAPIKey(validated.apiKey);
    checkPlatform(validated.platform);
    return validated;
}

} // namespace cli
