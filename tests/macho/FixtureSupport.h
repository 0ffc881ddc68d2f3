/*
 * Locates the fixture files and runs the LLVM command-line tools on them through a shell, turning
 * their printed output into lists that tests compare with the reader's own answers. Paths come
 * from build-time macros. An empty fixture directory means the toolchain was unavailable, and
 * MAPSEND_REQUIRE_FIXTURES then skips the calling test. Tool errors go to /dev/null, so a tool
 * that fails yields an empty list rather than an error.
 */
#pragma once

// Finding the built fixtures and asking the LLVM tools about them. Test targets get
// MAPSEND_FIXTURE_DIR and the tool paths from mapsend_use_fixtures() (tests/fixtures).

#include "platform/Files.h"
#include "support/Shell.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace machotest {

inline std::string FixtureDir() {
    return MAPSEND_FIXTURE_DIR;
}
inline std::string Fixture(const std::string& relative) {
    return platform::JoinPath(FixtureDir(), relative);
}
inline std::string BrokenFixture(const std::string& name) {
    return platform::JoinPath(std::string(MAPSEND_TEST_DATA_DIR) + "/macho", name);
}

// The do/while(0) wrapper makes the macro a single statement. GTEST_SKIP returns from the
// enclosing function, so the macro must be used directly in a test body, not inside a helper.
#define MAPSEND_REQUIRE_FIXTURES()                                                                 \
    do {                                                                                           \
        if (::machotest::FixtureDir().empty()) {                                                   \
            GTEST_SKIP() << "fixture toolchain not available";                                     \
        }                                                                                          \
    } while (0)

// (uuid as 32 lower-case hex digits, architecture) per line "UUID: XXXXXXXX-... (arch) path".
inline std::vector<std::pair<std::string, std::string>> DwarfdumpUUIDs(const std::string& path) {
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream lines(testsupport::RunShell(std::string(MAPSEND_DWARFDUMP_PATH) +
                                                   " --uuid " + testsupport::ShellQuote(path) +
                                                   " 2>/dev/null"));
    std::string line;
    while (std::getline(lines, line)) {
        // rfind with position 0 can only match at the start, so this is a prefix test; every other
        // line is ignored.
        if (line.rfind("UUID: ", 0) != 0) {
            continue;
        }
        // Skips the six-character prefix and takes 36 characters: 32 hex digits and four dashes.
        // The dashes are then removed and the letters lower-cased to match the reader's normalized
        // form.
        std::string uuid = line.substr(6, 36);
        uuid.erase(std::remove(uuid.begin(), uuid.end(), '-'), uuid.end());
        std::transform(uuid.begin(), uuid.end(), uuid.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // The search starts at 42, just past the prefix and the UUID, so the architecture is the
        // text inside the next parentheses.
        const auto open = line.find('(', 42);
        const auto close = line.find(')', open);
        out.emplace_back(uuid, line.substr(open + 1, close - open - 1));
    }
    return out;
}

// Architecture names of every slice, in file order.
inline std::vector<std::string> LipoArchs(const std::string& path) {
    // The tool prints architecture names separated by whitespace; each word becomes one entry.
    std::istringstream words(testsupport::RunShell(std::string(MAPSEND_LIPO_PATH) + " -archs " +
                                                   testsupport::ShellQuote(path) + " 2>/dev/null"));
    std::vector<std::string> out;
    std::string word;
    while (words >> word) {
        out.push_back(word);
    }
    return out;
}

// The Mach-O files the fixture builder makes, relative to the fixture directory.
inline const std::vector<std::string>& RealMachOFixtures() {
    static const std::vector<std::string> files = {
        "Thin.app.dSYM/Contents/Resources/DWARF/Thin",
        "Thin5.app.dSYM/Contents/Resources/DWARF/Thin5",
        "Fat.app.dSYM/Contents/Resources/DWARF/Fat",
        "Fat5.app.dSYM/Contents/Resources/DWARF/Fat5",
        "Watch.app.dSYM/Contents/Resources/DWARF/Watch",
        "Arm32.app.dSYM/Contents/Resources/DWARF/Arm32",
        "bin/Thin",
        "bin/Thin5",
        "bin/Fat",
        "bin/Fat5",
        "bin/Watch",
        "obj/Arm32.o",
        "obj/Zoo",
        "obj/armv7.o",
        "obj/armv7s.o",
        "obj/armv7k.o",
        "obj/i386.o",
        "obj/x86_64h.o",
        "obj/arm64e.o",
    };
    return files;
}

} // namespace machotest
