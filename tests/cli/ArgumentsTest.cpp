/*
 * Exercises validateArguments directly. A valid call lowers the key and keeps the platform and
 * path unchanged, and each invalid argument list must throw ArgumentError with the expected kind
 * and message; InsufficientArguments carries no message.
 */
#include "cli/Arguments.h"
#include "cli/ArgumentError.h"

#include <gtest/gtest.h>

using cli::ArgumentError;
using cli::validateArguments;

TEST(ValidateArguments, StoresTheLowerCasedKeyAndThePlatformAndPathAsGiven) {
    // The fourth argument is surplus and dropped; "/" serves as the path because it exists, so the
    // path check passes.
    auto validated =
        validateArguments({"0123456789ABCDEF0123456789ABCDEF01234567", "tvos", "/", "ignored"});
    EXPECT_EQ(validated.apiKey, "0123456789abcdef0123456789abcdef01234567");
    EXPECT_EQ(validated.platform, "tvos");
    EXPECT_EQ(validated.path, "/");
}

TEST(ValidateArguments, RaisesArgumentErrorCases) {
    struct Case {
        std::vector<std::string> arguments;
        ArgumentError::Case kind;
        std::optional<std::string> message;
    };
    // In the second case "a" and "b" are no valid key or platform, yet only the path is reported,
    // so the path is checked first. The third case quotes the key after lower-casing.
    const std::vector<Case> cases = {
        {{"a", "b"}, ArgumentError::Case::InsufficientArguments, std::nullopt},
        {{"a", "b", "/nonexistent/x.dSYM"},
         ArgumentError::Case::InvalidInput,
         "invalid dSYM path: /nonexistent/x.dSYM"},
        {{"ABC", "ios", "/"},
         ArgumentError::Case::InvalidInput,
         "API key invalid length (!= 40 characters): abc"},
    };
    for (const auto& c : cases) {
        try {
            validateArguments(c.arguments);
            // Reached only when validateArguments returned instead of throwing.
            ADD_FAILURE() << "no error for " << c.arguments.size() << " arguments";
        } catch (const ArgumentError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.message(), c.message);
        }
    }
}
