#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace cli {

// The five usage prints; the last begins with a newline (an empty line before it).
std::vector<std::string> usageLines();

// Prints the usage text to standard output (or the given stream), one line per print.
void printUsage();
void printUsage(std::ostream& out);

} // namespace cli
