/*
 * Builds the usage text from the shared constants, so the listed platforms and contact address
 * follow Constants.h, and writes it out line by line.
 */
#include "cli/Usage.h"

#include "cli/Constants.h"

#include <iostream>

namespace cli {

std::vector<std::string> usageLines() {
    return {
        "usage: mapsend <api-key> <platform> <path-to-dSYM>",
        std::string(
            "\t<api-key>: your organization API key, which can be found in the settings area "
            "in your ") +
            KVNDashboardDomain + " dashboard",
        std::string("\t<platform-name>: the platform the dSYM was compiled for; either '") +
            KVNSDKKitPlatformIdentifierIOS + "', '" + KVNSDKKitPlatformIdentifierMac + "' or '" +
            KVNSDKKitPlatformIdentifierTVOS + "'",
        "\t<path-to-dSYM>: path to the dSYM archive, something like /path/to/.../app-name.dSYM",
        std::string("\nPlease contact ") + KVNSupportEmailAddress +
            " with any questions, suggestions or problems.",
    };
}

void printUsage(std::ostream& out) {
    for (const auto& line : usageLines()) {
        out << line << '\n';
    }
    // Flushed so the whole text is out before the caller goes on to log or exit.
    out.flush();
}

void printUsage() {
    printUsage(std::cout);
}

} // namespace cli
