#pragma once

#include "cli/Arguments.h"

namespace cli {

// Builds and runs the upload for validated arguments, blocking until it has finished and logging
// its outcome.
void runUpload(const ValidatedArguments& arguments);

} // namespace cli
