#pragma once

#include <string>
#include <vector>

namespace cli {

// What validation hands to the run: the lower-cased key, the platform and path as given.
struct ValidatedArguments {
    std::string apiKey;
    std::string platform;
    std::string path;
};

// Validates the arguments that follow the program name (extra ones are ignored). Throws
// ArgumentError on the first failing check.
ValidatedArguments validateArguments(const std::vector<std::string>& arguments);

} // namespace cli
