#pragma once

#include <string>
#include <vector>

namespace cli {

// The front end: validates the arguments that follow the program name, reports argument errors,
// and otherwise runs the upload. Always answers exit status 0.
int run(const std::vector<std::string>& arguments);

} // namespace cli
