#pragma once

#include <string>
#include <vector>

namespace clitest {

struct ProcessResult {
    std::string out;
    std::string err;
    int exitStatus = -1; // -1 when the process did not exit normally
};

// Runs the program with the arguments (no shell), capturing standard output and error.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments);

// Log lines without their "YYYY-MM-DD HH:MM:SS.mmm mapsend[pid:tid] " prefix. A line without the
// prefix is kept whole, marked with "<no prefix>" so that a test sees it.
std::vector<std::string> LogMessages(const std::string& err);

} // namespace clitest
