/*
 * Turns the argument list into validated arguments and hands them to the upload, or reports why it
 * could not.
 */
#include "cli/Run.h"

#include "cli/ArgumentError.h"
#include "cli/Arguments.h"
#include "cli/Constants.h"
#include "cli/RunUpload.h"
#include "cli/Usage.h"
#include "platform/Log.h"

#include <optional>

namespace cli {

namespace {

// Validates and reports any argument error; nothing has been enqueued at that point.
std::optional<ValidatedArguments> parse(const std::vector<std::string>& arguments) {
    try {
        return validateArguments(arguments);
    } catch (const ArgumentError& error) {
        // Too few arguments shows the usage; an invalid input shows only its own message, without
        // the usage.
        if (error.kind() == ArgumentError::Case::InsufficientArguments) {
            printUsage();
        } else {
            platform::Log(error.message().value_or(""));
        }
    } catch (const std::exception&) {
        // Any other exception raised during validation gets a generic message with the support
        // address, followed by the usage.
        platform::Log(std::string("Error parsing arguments. Please check inputs and try again, or "
                                  "contact ") +
                      KVNSupportEmailAddress);
        printUsage();
    }
    return std::nullopt;
}

} // namespace

int run(const std::vector<std::string>& arguments) {
    if (auto validated = parse(arguments)) {
        runUpload(*validated);
    }
    return 0;
}

} // namespace cli
