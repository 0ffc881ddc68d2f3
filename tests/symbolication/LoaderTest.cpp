// Finding, choosing and resolving the symbolication component.
#include "platform/Files.h"
#include "platform/PropertyList.h"
#include "symbolication/KVNSymbolicationProxy.h"
#include "symbolication/SymbolicationTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using symbolication::KVNSymbolicationProxy;

// Keeps the resolved table as it was before the test.
class SavedTable {
public:
    // The macro expands once per entry of KVNCS_FUNCTIONS, copying each global KVN<name> pointer
    // into its saved<name>_ member.
    SavedTable() {
#define SAVE(name, result, parameters) saved##name##_ = KVN##name;
        KVNCS_FUNCTIONS(SAVE)
#undef SAVE
    }
    ~SavedTable() {
// Restoring in the destructor puts the table back even when an ASSERT ends the test early. Later
// tests in this process then see the table they had before.
#define RESTORE(name, result, parameters) KVN##name = saved##name##_;
        KVNCS_FUNCTIONS(RESTORE)
#undef RESTORE
    }

private:
// Declares one member per listed function, typed with that function's KVNCS<name>Function pointer
// type. The list alone therefore decides what is saved and restored.
#define DECLARE(name, result, parameters) KVNCS##name##Function saved##name##_;
    KVNCS_FUNCTIONS(DECLARE)
#undef DECLARE
};

// A directory with a version.plist (or any file by that name) for the version rule.
class CopyDirectories {
public:
    // The root is named with the process id and removed first, so leftovers from an earlier run
    // with that id cannot show up as extra candidates.
    CopyDirectories() {
        root_ = platform::JoinPath(platform::TemporaryDirectory(),
                                   "loader-test-" + std::to_string(::getpid()));
        platform::RemoveTree(root_);
    }
    // Removes every directory made through this object at once.
    ~CopyDirectories() { platform::RemoveTree(root_); }

    // The body is written verbatim, so a malformed body gives a version file that exists but
    // cannot be read as a property list.
    std::string withPlist(const std::string& name, const std::string& plistBody) {
        const std::string directory = platform::JoinPath(root_, name);
        std::filesystem::create_directories(directory);
        platform::WriteFileAtomically(platform::JoinPath(directory, "version.plist"), plistBody);
        return directory;
    }
    std::string withVersion(const std::string& name, const std::string& version) {
        // Stores the version as a plist string. Integer and real values go through withPlist
        // instead.
        return withPlist(name, Plist("<key>CFBundleVersion</key><string>" + version + "</string>"));
    }
    std::string empty(const std::string& name) {
        const std::string directory = platform::JoinPath(root_, name);
        std::filesystem::create_directories(directory);
        return directory;
    }
    // Wraps dict entries in a minimal XML property list. Empty entries give a valid plist with no
    // CFBundleVersion.
    static std::string Plist(const std::string& entries) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" +
               entries + "</dict></plist>\n";
    }

private:
    std::string root_;
};

// Builds the path the loader returns for a chosen directory: the library file name joined to that
// directory.
std::string Library(const std::string& directory) {
    return platform::JoinPath(directory, KVNSymbolicationProxy::kLibraryName);
}

TEST(LoaderTest, VersionTextsReadAsFloats) {
    struct Case {
        const char* text;
        float expected;
    };
    // Each text is read as a float from its leading number. "1.2.3" stops at the second dot and
    // gives 1.2, "7up" gives 7, and " 2.5" skips the space. "inf", "nan" and hex "0x10" give 0.
    // "1e3" takes the exponent, and "1e39" exceeds float range and gives HUGE_VALF.
    const Case cases[] = {
        {"1", 1.0f},   {"1.5", 1.5f}, {"1.2.3", 1.2f},  {"64535.74.1", 64535.74f},
        {"abc", 0.0f}, {"", 0.0f},    {" 2.5", 2.5f},   {"-1", -1.0f},
        {"+3", 3.0f},  {".5", 0.5f},  {"1e3", 1000.0f}, {"7up", 7.0f},
        {"inf", 0.0f}, {"nan", 0.0f}, {"0x10", 0.0f},   {"1e39", HUGE_VALF},
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(KVNSymbolicationProxy::versionValue(c.text), c.expected) << c.text;
    }
}

TEST(LoaderTest, NewestCopyWinsAndTiesKeepTheEarlierOne) {
    CopyDirectories dirs;
    const std::string v1 = dirs.withVersion("v1", "1.0");
    const std::string v2 = dirs.withVersion("v2", "2.0");
    const std::string v2again = dirs.withVersion("v2again", "2.0");
    const std::string zero = dirs.withVersion("zero", "0");
    const std::string negative = dirs.withVersion("negative", "-5");
    const std::string words = dirs.withVersion("words", "latest");
    const std::string tiny = dirs.withVersion("tiny", "1e-39"); // below the starting value
    const std::string noVersion = dirs.withPlist("noVersion", CopyDirectories::Plist(""));
    const std::string garbage = dirs.withPlist("garbage", "not a property list");
    const std::string missing = dirs.empty("missing");
    const std::string integer = dirs.withPlist(
        "integer", CopyDirectories::Plist("<key>CFBundleVersion</key><integer>3</integer>"));
    const std::string real = dirs.withPlist(
        "real", CopyDirectories::Plist("<key>CFBundleVersion</key><real>2.5</real>"));

    struct Case {
        const char* what;
        std::vector<std::string> directories;
        std::optional<std::string> expected;
    };
    // The highest version wins. On equal versions the directory earlier in the list wins, as
    // {v2again, v2, v1} shows. Versions not above the starting value never win, and neither do
    // version files that are missing or unparsable. When nothing wins, or the list is empty, the
    // result is nullopt. Integer 3 beats real 2.5 and string "2.0", so plist numbers count by
    // value.
    const Case cases[] = {
        {"higher later", {v1, v2}, Library(v2)},
        {"higher earlier", {v2, v1}, Library(v2)},
        {"equal keeps the earlier", {v2again, v2, v1}, Library(v2again)},
        {"0, negative, non-numeric and tiny versions never win",
         {zero, negative, words, tiny, noVersion},
         std::nullopt},
        {"missing and unreadable version files are skipped", {garbage, missing, v1}, Library(v1)},
        {"numbers stored as numbers", {v2, real, integer}, Library(integer)},
        {"nothing to choose from", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        // With an explicit list, only the given directories are considered.
        EXPECT_EQ(KVNSymbolicationProxy::pathToLatestCoreSymbolication(c.directories), c.expected)
            << c.what;
    }
}

TEST(LoaderTest, SettingBuildTreeAndInstallationAreSearched) {
    ::unsetenv(KVNSymbolicationProxy::kPathVariable);
    // The variable is unset first, so plain holds only the built-in search directories.
    const auto plain = KVNSymbolicationProxy::installationDirectories();
    // This test runs from the build tree, so the built copy is a candidate and is chosen.
    const auto chosen = KVNSymbolicationProxy::pathToLatestCoreSymbolication();
    ASSERT_TRUE(chosen.has_value());
    EXPECT_TRUE(platform::FileExists(*chosen)) << *chosen;
    // The chosen library sits in the same directory as the built component.
    EXPECT_EQ(platform::DeletingLastPathComponent(*chosen),
              platform::DeletingLastPathComponent(MAPSEND_COMPONENT_PATH));
    // There are at least three directories; the last two are the one beside the program and the
    // installation prefix, each ending in /mapsend.
    ASSERT_GE(plain.size(), 3u);
    EXPECT_TRUE(plain[plain.size() - 2].ends_with("/mapsend")); // beside the program
    EXPECT_TRUE(plain.back().ends_with("/mapsend"));            // the installation prefix

    // The setting comes first, so it wins a tie.
    CopyDirectories dirs;
    // The setting gets the same version as the built copy, so it can only win through its position
    // in the list.
    const std::string setting = dirs.withVersion("setting", PROJECT_VERSION_TEXT);
    ::setenv(KVNSymbolicationProxy::kPathVariable, setting.c_str(), 1);
    // Setting the variable adds exactly one directory, placed first.
    const auto withSetting = KVNSymbolicationProxy::installationDirectories();
    ::unsetenv(KVNSymbolicationProxy::kPathVariable);
    ASSERT_EQ(withSetting.size(), plain.size() + 1);
    EXPECT_EQ(withSetting.front(), setting);
    EXPECT_EQ(KVNSymbolicationProxy::pathToLatestCoreSymbolication(withSetting), Library(setting));
}

// A program installed as <prefix>/bin/<program> finds <prefix>/lib/mapsend (as installed); one
// that finds no copy runs without the component.
TEST(LoaderTest, InstalledProgramFindsTheComponentBesideIt) {
    ::unsetenv(KVNSymbolicationProxy::kPathVariable);
    CopyDirectories dirs;
    const std::string prefix = dirs.empty("prefix");
    const std::string bin = platform::JoinPath(prefix, "bin");
    // lib is derived from bin by the same relative text the program uses to find the component.
    // Nothing is placed there until after the first run.
    const std::string lib = platform::JoinPath(bin, MAPSEND_SYMBOLICATION_RELATIVE_DIR_TEXT);
    std::filesystem::create_directories(bin);
    const std::string probe = platform::JoinPath(bin, "probe");
    // The probe is copied into bin, so the component is searched for relative to this new
    // location.
    std::filesystem::copy_file(MAPSEND_PROBE_PATH, probe);

    const auto run = [&] {
        // Stderr is merged, so any message from the probe appears in the compared output.
        return testsupport::RunShell(testsupport::ShellQuote(probe) + " 2>&1");
    };
    // (Unless a copy is installed on this machine.)
    if (!platform::FileExists(
            platform::JoinPath(MAPSEND_SYMBOLICATION_INSTALL_DIR_TEXT, "version.plist"))) {
        // With no copy to be found, the probe reports no path and an unresolved table.
        EXPECT_EQ(run(), "none\nunresolved\n");
    }

    std::filesystem::create_directories(lib);
    const std::string built = platform::DeletingLastPathComponent(MAPSEND_COMPONENT_PATH);
    // Both the library and its version.plist are copied, because a directory without a readable
    // version file is skipped.
    for (const char* name : {KVNSymbolicationProxy::kLibraryName, "version.plist"}) {
        std::filesystem::copy_file(platform::JoinPath(built, name), platform::JoinPath(lib, name));
    }
    const std::string output = run();
    const auto newline = output.find('\n');
    ASSERT_NE(newline, std::string::npos) << output;
    // Both sides are normalised with weakly_canonical, because the printed path may name the same
    // file through another spelling, such as the relative part of lib.
    EXPECT_EQ(std::filesystem::weakly_canonical(output.substr(0, newline)),
              std::filesystem::weakly_canonical(Library(lib)));
    // After the path line, the probe reports a fully resolved table.
    EXPECT_EQ(output.substr(newline + 1), "resolved\n");
}

TEST(LoaderTest, ResolutionStopsAtTheFirstMissingName) {
    // This test overwrites the global table; saved puts the old one back when the test ends.
    SavedTable saved;
    void* stub = ::dlopen(MAPSEND_STUB_COMPONENT_PATH, RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE(stub, nullptr) << ::dlerror();
    // Resolution walks the names in order and stops at the first one the stub does not export. The
    // three before it are set, and every later pointer stays null.
    KVNSymbolicationProxy::dynamicallyLoadCoreSymbolicationFunctionsFromHandle(stub);
    EXPECT_NE(KVNSymbolicatorForeachSymbolicatorWithPath, nullptr);
    EXPECT_NE(KVNSymbolOwnerGetBaseAddress, nullptr);
    EXPECT_NE(KVNSymbolicatorForeachSymbolOwnerAtTime, nullptr);
    EXPECT_EQ(KVNSymbolOwnerGetRegionWithName, nullptr);
    EXPECT_EQ(KVNIsNull, nullptr); // present in the library, but after the missing one
    EXPECT_EQ(KVNSymbolicatorGetArchitecture, nullptr);
    EXPECT_FALSE(KVNSymbolicationProxy::isFullyResolved());

    void* real = ::dlopen(MAPSEND_COMPONENT_PATH, RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE(real, nullptr) << ::dlerror();
    // Loading from the real library replaces every pointer, so a table left partial by an earlier
    // handle becomes fully resolved.
    KVNSymbolicationProxy::dynamicallyLoadCoreSymbolicationFunctionsFromHandle(real);
    EXPECT_TRUE(KVNSymbolicationProxy::isFullyResolved());
    // Each KVN<name> pointer is bound to the library's CS<name> symbol, as the IsNull pair shows.
    EXPECT_EQ(reinterpret_cast<void*>(KVNIsNull), ::dlsym(real, "CSIsNull"));

    // No handle: nothing is resolved, and nothing of an earlier table stays.
    KVNSymbolicationProxy::dynamicallyLoadCoreSymbolicationFunctionsFromHandle(nullptr);
    EXPECT_EQ(KVNSymbolicatorForeachSymbolicatorWithPath, nullptr);
    EXPECT_FALSE(KVNSymbolicationProxy::isFullyResolved());
}

} // namespace
