#include "cli/RunUpload.h"

#include "platform/Log.h"

namespace cli {

void runUpload(const ValidatedArguments& arguments) {
    platform::Log("Submitting symbols from " + arguments.path);
    platform::Log("Symbol upload is not available in this build yet.");
}

} // namespace cli
