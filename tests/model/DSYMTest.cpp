/*
 * Tests KVNdSYM, which opens a .dSYM bundle, reads its bundle identifier and versions, takes the
 * file under Contents/Resources/DWARF as its binary, and enumerates a UUID and an architecture for
 * each slice. Scratch bundles built with ScratchDirectory and MachOBuilder probe identifier
 * trimming, refusal of bundles without a usable DWARF file, and how file contents decide the
 * binary. Fixture bundles cover the hand-made and built cases, and RecursiveListing is checked for
 * a fixed, sorted order.
 */
#include "macho/FixtureSupport.h"
#include "macho/MachOBuilder.h"
#include "model/KVNCodeMapping.h"
#include "model/KVNdSYM.h"
#include "model/ModelTestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace modeltest;

namespace {

// Written by SmallMachO as an LC_UUID; it reads back as lowercase hex without dashes,
// 00112233445566778899aabbccddeeff.
const std::array<std::uint8_t, 16> kUUID = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                            0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

using Pairs = std::vector<std::pair<std::optional<std::string>, std::string>>;

// Collects (UUID or nothing, architecture name) pairs in enumeration order, so the comparisons
// check order too.
Pairs UUIDPairs(const KVNdSYM& dsym) {
    Pairs out;
    dsym.enumerateUUIDs([&](const std::optional<std::string>& uuid, const std::string& arch) {
        out.emplace_back(uuid, arch);
    });
    return out;
}

// Minimal image from the builder's default header plus an LC_UUID; the tests expect it to report
// x86_64.
std::string SmallMachO() {
    return machotest::MachOBuilder().uuid(kUUID).build();
}

} // namespace

TEST(KVNdSYM, BundleIdentifierLosesOnlyALeadingDSYMPrefix) {
    ScratchDirectory scratch;
    struct Case {
        std::optional<std::string> stored, reported;
    };
    // Only an exact, case-sensitive leading com.apple.xcode.dsym. is removed, dot included. The
    // same text later in the name, without the dot, or in another case stays, and the bare prefix
    // with its dot becomes an empty string.
    const Case cases[] = {
        {"com.apple.xcode.dsym.com.acme.App", "com.acme.App"},
        {"com.acme.App", "com.acme.App"},
        {"org.acme.com.apple.xcode.dsym.App", "org.acme.com.apple.xcode.dsym.App"},
        {"com.apple.xcode.dsym.", ""},
        {"com.apple.xcode.dsym", "com.apple.xcode.dsym"},
        {"Com.Apple.Xcode.dSYM.App", "Com.Apple.Xcode.dSYM.App"},
        {std::nullopt, std::nullopt},
    };
    // Each case gets its own bundle name, B0, B1 and so on, so earlier bundles don't interfere.
    int n = 0;
    for (const auto& c : cases) {
        std::map<std::string, std::string> info{{"CFBundleVersion", "3"}};
        if (c.stored) {
            info["CFBundleIdentifier"] = *c.stored;
        }
        const std::string path = scratch.bundle("B" + std::to_string(n++) + ".dSYM", info);
        // The DWARF file is written relative to the scratch root through the bundle's last path
        // component, which gives the bundle a binary.
        scratch.write(platform::LastPathComponent(path) + "/Contents/Resources/DWARF/App",
                      SmallMachO());
        const auto dsym = KVNdSYM::dSYMWithURL(path);
        ASSERT_TRUE(dsym) << c.stored.value_or("(none)");
        EXPECT_EQ(dsym->bundleIdentifier(), c.reported) << c.stored.value_or("(none)");
        EXPECT_EQ(dsym->bundleVersion(), "3");
        // The info holds no short version entry, so none is reported.
        EXPECT_EQ(dsym->shortBundleVersion(), std::nullopt);
    }
}

TEST(KVNdSYM, OpeningFailsWithoutABundleWithDWARF) {
    ScratchDirectory scratch;
    scratch.write("file.dSYM", "not a directory");
    scratch.bundle("NoDWARF.dSYM", {});
    platform::RemoveTree(scratch.at("NoDWARF.dSYM/Contents/Resources/DWARF"));
    scratch.bundle("DWARFIsAFile.dSYM", {});
    platform::RemoveTree(scratch.at("DWARFIsAFile.dSYM/Contents/Resources/DWARF"));
    scratch.write("DWARFIsAFile.dSYM/Contents/Resources/DWARF", SmallMachO());
    scratch.bundle("EmptyDWARF.dSYM", {});
    // KVNdSYM and KVNDSYMFile both refuse each case: a path that doesn't exist, a plain file, a
    // bundle whose DWARF directory is removed, one where DWARF is a file, and one whose DWARF
    // directory is empty.
    for (const char* name :
         {"missing.dSYM", "file.dSYM", "NoDWARF.dSYM", "DWARFIsAFile.dSYM", "EmptyDWARF.dSYM"}) {
        EXPECT_FALSE(KVNdSYM::initWithURL(scratch.at(name))) << name;
        EXPECT_FALSE(KVNDSYMFile::initWithURL(scratch.at(name))) << name;
    }
}

// The dSYM opens; what its DWARF file holds decides whether it has a binary and which slices.
TEST(KVNdSYM, DWARFFileContentsDecideTheBinary) {
    ScratchDirectory scratch;
    struct Case {
        const char* name;
        std::string contents;
        bool hasBinary;
        Pairs pairs;
    };
    // A 15-byte file gives no binary at all, while 64 bytes of junk still becomes a binary with
    // one slice of unknown architecture and no UUID.
    const Case cases[] = {
        {"Good", SmallMachO(), true, {{"00112233445566778899aabbccddeeff", "x86_64"}}},
        {"Short", std::string(15, '\xcf'), false, {}},
        {"Garbage", std::string(64, 'g'), true, {{std::nullopt, "unknown"}}},
    };
    for (const auto& c : cases) {
        const std::string path = scratch.bundle(std::string(c.name) + ".dSYM", {});
        scratch.write(std::string(c.name) + ".dSYM/Contents/Resources/DWARF/" + c.name, c.contents);
        const auto dsym = KVNdSYM::initWithURL(path);
        ASSERT_TRUE(dsym) << c.name;
        EXPECT_EQ(dsym->binary() != nullptr, c.hasBinary) << c.name;
        EXPECT_EQ(UUIDPairs(*dsym), c.pairs) << c.name;
        // The executable path is the DWARF file's path only when a binary was made.
        if (c.hasBinary) {
            EXPECT_EQ(dsym->executablePath(), path + "/Contents/Resources/DWARF/" + c.name);
        } else {
            EXPECT_EQ(dsym->executablePath(), std::nullopt);
        }
    }
}

TEST(KVNdSYM, RecursiveListingHasAFixedOrder) {
    ScratchDirectory scratch;
    for (const char* file : {"b", "a/z", "a/c", "C", "a/sub/x"}) {
        scratch.write(std::string("d/") + file, "x");
    }
    ASSERT_EQ(::symlink(scratch.at("d/a").c_str(), scratch.at("d/link").c_str()), 0);
    // Entries are relative paths sorted bytewise, so C comes before a. Directories are listed
    // themselves, and the symlink to d/a is listed but its contents are not.
    EXPECT_EQ(KVNdSYM::RecursiveListing(scratch.at("d")),
              (std::vector<std::string>{"C", "a", "a/c", "a/sub", "a/sub/x", "a/z", "b", "link"}));
    // A missing directory gives an empty listing rather than an error.
    EXPECT_TRUE(KVNdSYM::RecursiveListing(scratch.at("missing")).empty());
}

TEST(KVNdSYM, HandMadeBundles) {
    struct Case {
        const char* bundle;
        std::optional<std::string> identifier, version, shortVersion;
        bool hasBinary;
        Pairs pairs;
    };
    const Case cases[] = {
        {"BinaryPlist.app.dSYM",
         "com.example.binary",
         "7",
         "1.2",
         true,
         {{"00112233445566778899aabbccddeeff", "arm64"}}},
        {"NoPrefix.app.dSYM",
         "com.example.noprefix",
         "7",
         "1.2",
         true,
         {{"00112233445566778899aabbccddeeff", "arm64"}}},
        // "0-nested" is a directory listed before the real file: the dSYM has no binary.
        {"SubdirFirst.app.dSYM", "com.example.subdir", "7", "1.2", false, {}},
    };
    for (const auto& c : cases) {
        const auto dsym = KVNdSYM::initWithURL(machotest::BrokenFixture(c.bundle));
        ASSERT_TRUE(dsym) << c.bundle;
        EXPECT_EQ(dsym->bundleIdentifier(), c.identifier) << c.bundle;
        EXPECT_EQ(dsym->bundleVersion(), c.version) << c.bundle;
        EXPECT_EQ(dsym->shortBundleVersion(), c.shortVersion) << c.bundle;
        EXPECT_EQ(dsym->binary() != nullptr, c.hasBinary) << c.bundle;
        EXPECT_EQ(UUIDPairs(*dsym), c.pairs) << c.bundle;
    }
}

TEST(KVNdSYM, BuiltBundles) {
    // The paths below refer to built fixture bundles, which this macro requires.
    MAPSEND_REQUIRE_FIXTURES();
    const auto fat = KVNdSYM::initWithURL(machotest::Fixture("Fat.app.dSYM"));
    ASSERT_TRUE(fat);
    EXPECT_EQ(fat->bundleIdentifier(), "com.example.fat");
    EXPECT_EQ(fat->bundleVersion(), "42");
    EXPECT_EQ(fat->shortBundleVersion(), "2.3.1");
    EXPECT_EQ(fat->executablePath(),
              machotest::Fixture("Fat.app.dSYM/Contents/Resources/DWARF/Fat"));
    const auto pairs = UUIDPairs(*fat);
    // The fat binary's slices come back x86_64 first, then arm64.
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].second, "x86_64");
    EXPECT_EQ(pairs[1].second, "arm64");

    const auto thin = KVNdSYM::initWithURL(machotest::Fixture("Thin.app.dSYM"));
    ASSERT_TRUE(thin);
    EXPECT_EQ(thin->bundleIdentifier(), "Thin.app"); // dsymutil's own identifier
    EXPECT_EQ(thin->bundleVersion(), "1");
    EXPECT_EQ(thin->shortBundleVersion(), "1.0");

    // EmptyDWARF.app.dSYM is refused as well.
    EXPECT_FALSE(KVNdSYM::initWithURL(machotest::Fixture("EmptyDWARF.app.dSYM")));
}
