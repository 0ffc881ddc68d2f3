#pragma once

#include <map>
#include <string>

namespace symbolication {

class CSYMGenerator {
public:
    // Writes one cSYM per symbol owner of the dSYM beside the bundle (replacing an earlier
    // file atomically) and answers UUID -> architecture for every file written. Owners the
    // processor reports with an error, and files that cannot be written, leave no entry.
    static std::map<std::string, std::string> generateCSYMsFromDSYMAtPath(const std::string& path);
};

} // namespace symbolication
