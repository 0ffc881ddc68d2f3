#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

// Runs a program with the arguments and waits for it. Its standard input, output and error are
// pipes of ours: input is closed at once, output and error are drained and discarded, so nothing
// of the child reaches the terminal and it never blocks on a full pipe. The arguments are passed
// as they are, never through a shell. Answers the exit status, or nothing when the program could
// not be started or did not exit normally.
std::optional<int> RunProcess(const std::string& path, const std::vector<std::string>& arguments);

} // namespace platform
