// Runs the built mapsend executable and checks what it prints and how it exits.
#include "Subprocess.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

using clitest::LogMessages;
using clitest::RunProcess;

namespace {

// Expected standard output, byte for byte, when fewer than three arguments are given; every other
// case expects nothing on standard output.
const std::string kUsage =
    "usage: mapsend <api-key> <platform> <path-to-dSYM>\n"
    "\t<api-key>: your organization API key, which can be found in the settings area in your "
    "dashboard.korvane.com dashboard\n"
    "\t<platform-name>: the platform the dSYM was compiled for; either 'ios', 'mac' or 'tvos'\n"
    "\t<path-to-dSYM>: path to the dSYM archive, something like /path/to/.../app-name.dSYM\n"
    "\n"
    "Please contact support@korvane.com with any questions, suggestions or problems.\n";

// A valid key: 40 characters, all in [0-9a-f]. kUpperKey is the same key upper-cased, which the
// tool lowers and accepts.
const std::string kKey = "0123456789abcdef0123456789abcdef01234567";
const std::string kUpperKey = "0123456789ABCDEF0123456789ABCDEF01234567";

// Concatenates text the given number of times; a count of zero or less gives an empty string.
std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// 40 user-perceived characters in 120 bytes: "a" with a combining acute accent.
const std::string kCombiningKey = Repeat("a\xCC\x81", 40);
// 20 characters in 40 bytes once lower-cased: "É" becomes "é".
const std::string kPrecomposedUpperKey = Repeat("\xC3\x89", 20);
const std::string kPrecomposedLowerKey = Repeat("\xC3\xA9", 20);

// Closes the parenthesis opened before the quoted platform name.
const std::string kPlatformMessageTail = "); valid platform names are 'ios', 'mac' or 'tvos'";

// Each helper builds the exact text logged for one rejection. Keys are quoted after lower-casing,
// so the expected key passed in must already be lower-case; paths and platform names are quoted
// exactly as given.
std::string LengthMessage(const std::string& key) {
    return "API key invalid length (!= 40 characters): " + key;
}
std::string IllegalMessage(const std::string& key) {
    return "API key (" + key +
           ") contains illegal characters. Only characters in [a-f] and [0-9] are valid.";
}
std::string PathMessage(const std::string& path) {
    return "invalid dSYM path: " + path;
}
std::string PlatformMessage(const std::string& name) {
    return "Invalid platform name (" + name + kPlatformMessageTail;
}
// The scratch bundles are empty directories, not dSYMs: validation lets them through and the
// processing step reports that no dSYM is there.
std::vector<std::string> Accepted(const std::string& path) {
    // The path is logged exactly as given, so a link keeps its own name and a name with % signs is
    // not expanded.
    return {"Submitting symbols from " + path,
            "Error Domain=com.korvane.mac.error-domain.process-dsym Code=3 \"File no longer "
            "exists\" UserInfo={NSLocalizedFailureReason=File no longer exists}"};
}

// Paths in a scratch directory: a bundle, a symbolic link to it, a dangling link, a bundle whose
// name contains format directives, and a name where nothing exists.
struct Scratch {
    // Filled in by SetUp from a fresh temporary directory; missing is never created, and dangling
    // points at it.
    std::string dir, bundle, percentBundle, link, dangling, missing;
};

using ScratchList = std::function<std::vector<std::string>(const Scratch&)>;

// arguments and messages are functions of Scratch because the paths exist only once SetUp has run;
// usage selects whether standard output must equal kUsage or be empty.
struct CommandCase {
    // Becomes the test's name suffix, so each must be unique and made only of letters, digits or
    // underscores.
    const char* name;
    ScratchList arguments;
    bool usage;
    ScratchList messages;
};

} // namespace

class CommandLine : public testing::TestWithParam<CommandCase> {
protected:
    void SetUp() override {
        // mkdtemp replaces the Xs in place and creates a directory with a unique name, so
        // concurrent runs do not collide.
        char pattern[] = "/tmp/mapsend-cli-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        s_.dir = pattern;
        s_.bundle = s_.dir + "/App.app.dSYM";
        s_.percentBundle = s_.dir + "/100%s%n%@%d.dSYM";
        s_.link = s_.dir + "/Link.dSYM";
        s_.dangling = s_.dir + "/Dangling.dSYM";
        s_.missing = s_.dir + "/Missing.dSYM";
        // The bundle gets a Contents subdirectory and the percent bundle stays empty; neither
        // holds a real dSYM.
        std::filesystem::create_directories(s_.bundle + "/Contents");
        std::filesystem::create_directories(s_.percentBundle);
        // The link resolves to the bundle. The dangling link's target is never created, so that
        // path exists only as a link.
        std::filesystem::create_directory_symlink(s_.bundle, s_.link);
        std::filesystem::create_directory_symlink(s_.missing, s_.dangling);
    }
    // remove_all deletes the symbolic links themselves, not what they point to.
    void TearDown() override { std::filesystem::remove_all(s_.dir); }

    Scratch s_;
};

// A capture-less lambda turning case values into a list. The (void)s cast keeps lists that name no
// scratch path free of unused-parameter warnings; lists that do name one read it from s.
#define ARGS(...)                                                                                  \
    [](const Scratch& s) {                                                                         \
        (void)s;                                                                                   \
        return std::vector<std::string>{__VA_ARGS__};                                              \
    }
// Same shape, for the expected log messages.
#define MESSAGES ARGS
// Wraps Accepted for one scratch path; path is an expression on s such as s.bundle.
#define ACCEPTED(path)                                                                             \
    [](const Scratch& s) {                                                                         \
        return Accepted(path);                                                                     \
    }

// The tool exits with status zero in every case here, rejected input included, so only what it
// prints tells the cases apart.
TEST_P(CommandLine, PrintsExactlyTheExpectedOutputAndExitsZero) {
    const CommandCase& c = GetParam();
    // MAPSEND_EXE is the built tool's path. The arguments are passed without a shell, so empty
    // strings and % signs arrive unchanged.
    auto result = RunProcess(MAPSEND_EXE, c.arguments(s_));
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, c.usage ? kUsage : "");
    // Standard error is compared message by message after the timestamp prefix is removed; an
    // unprefixed line shows up marked and fails the comparison.
    EXPECT_EQ(LogMessages(result.err), c.messages(s_));
}

// The name generator gives each instance its case name. Among the key cases, 20 precomposed
// characters in 40 bytes fail the length check, while 40 base letters each carrying a combining
// mark pass it and fail the alphabet check instead.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLine,
    testing::Values(
        // Too few arguments: usage only, nothing logged.
        CommandCase{"NoArguments", ARGS(), true, MESSAGES()},
        CommandCase{"OneArgument", ARGS(kKey), true, MESSAGES()},
        CommandCase{"TwoArguments", ARGS(kKey, "ios"), true, MESSAGES()},
        // Accepted runs.
        CommandCase{"Ios", ARGS(kKey, "ios", s.bundle), false, ACCEPTED(s.bundle)},
        CommandCase{"Mac", ARGS(kKey, "mac", s.bundle), false, ACCEPTED(s.bundle)},
        CommandCase{"Tvos", ARGS(kKey, "tvos", s.bundle), false, ACCEPTED(s.bundle)},
        CommandCase{"UpperCaseKey", ARGS(kUpperKey, "ios", s.bundle), false, ACCEPTED(s.bundle)},
        CommandCase{"ExtraArgumentsIgnored", ARGS(kKey, "mac", s.bundle, "extra", "--verbose"),
                    false, ACCEPTED(s.bundle)},
        CommandCase{"PathThroughSymbolicLink", ARGS(kKey, "ios", s.link), false, ACCEPTED(s.link)},
        CommandCase{"PercentInPathLoggedLiterally", ARGS(kKey, "ios", s.percentBundle), false,
                    ACCEPTED(s.percentBundle)},
        // Path, then key length, then alphabet, then platform.
        CommandCase{"MissingPath", ARGS(kKey, "ios", s.missing), false,
                    MESSAGES(PathMessage(s.missing))},
        CommandCase{"DanglingLink", ARGS(kKey, "ios", s.dangling), false,
                    MESSAGES(PathMessage(s.dangling))},
        CommandCase{"EmptyPath", ARGS(kKey, "ios", ""), false, MESSAGES(PathMessage(""))},
        CommandCase{"PathCheckedBeforeKeyAndPlatform", ARGS("XYZ", "watch", s.missing), false,
                    MESSAGES(PathMessage(s.missing))},
        CommandCase{"MissingPercentPathLoggedLiterally", ARGS(kKey, "ios", s.missing + "%s%n%@"),
                    false, MESSAGES(PathMessage(s.missing + "%s%n%@"))},
        CommandCase{"Key39", ARGS(kKey.substr(1), "ios", s.bundle), false,
                    MESSAGES(LengthMessage(kKey.substr(1)))},
        CommandCase{"Key41", ARGS(kKey + "8", "ios", s.bundle), false,
                    MESSAGES(LengthMessage(kKey + "8"))},
        CommandCase{"EmptyKey", ARGS("", "ios", s.bundle), false, MESSAGES(LengthMessage(""))},
        CommandCase{"LengthQuotesLowerCasedKey", ARGS("ABC", "ios", s.bundle), false,
                    MESSAGES(LengthMessage("abc"))},
        CommandCase{"LengthCountsCharactersNotBytes", ARGS(kPrecomposedUpperKey, "ios", s.bundle),
                    false, MESSAGES(LengthMessage(kPrecomposedLowerKey))},
        CommandCase{"KeyWithG", ARGS(kUpperKey.substr(0, 39) + "G", "ios", s.bundle), false,
                    MESSAGES(IllegalMessage(kKey.substr(0, 39) + "g"))},
        CommandCase{"CombiningMarksAreOneCharacterEach", ARGS(kCombiningKey, "ios", s.bundle),
                    false, MESSAGES(IllegalMessage(kCombiningKey))},
        CommandCase{"KeyCheckedBeforePlatform", ARGS(kKey + "8", "watch", s.bundle), false,
                    MESSAGES(LengthMessage(kKey + "8"))},
        CommandCase{"PlatformIOSCapitalised", ARGS(kKey, "iOS", s.bundle), false,
                    MESSAGES(PlatformMessage("iOS"))},
        CommandCase{"PlatformMacCapitalised", ARGS(kKey, "Mac", s.bundle), false,
                    MESSAGES(PlatformMessage("Mac"))},
        CommandCase{"PlatformWatchNeverAccepted", ARGS(kKey, "watch", s.bundle), false,
                    MESSAGES(PlatformMessage("watch"))},
        CommandCase{"PlatformPercentLoggedLiterally", ARGS(kKey, "%s%@", s.bundle), false,
                    MESSAGES(PlatformMessage("%s%@"))}),
    [](const testing::TestParamInfo<CommandCase>& param) { return param.param.name; });
