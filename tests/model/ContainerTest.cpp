/*
 * Tests KVNDSYMFile, which turns a dSYM bundle into an API key and a UUID set and logs slices that
 * lack a UUID. It also tests KVNCodeMappingInfoContainer, which derives URL and version fields
 * from the file it is given and can copy itself. Log output is captured through
 * model::SetUserLogSink into a vector local to the test, so the sink is cleared before that vector
 * goes away.
 */
#include "macho/FixtureSupport.h"
#include "model/KVNCodeMapping.h"
#include "model/KVNCodeMappingInfoContainer.h"
#include "model/UserLog.h"

#include <gtest/gtest.h>

namespace {

// Hand-made fixture whose metadata yields build version 7, display version 1.2 and identifier
// com.example.binary, and whose binary has one UUID.
std::shared_ptr<KVNDSYMFile> BinaryPlistFile() {
    return KVNDSYMFile::initWithURL(machotest::BrokenFixture("BinaryPlist.app.dSYM"));
}

} // namespace

// The key is the last path component up to its first dash, with a trailing slash ignored. No dash
// gives the whole name, a leading dash gives an empty key, and dashes in parent directories don't
// count.
TEST(KVNDSYMFile, APIKeyIsTheFileNameUpToTheFirstDash) {
    const std::pair<const char*, const char*> cases[] = {
        {"/builds/abcdef-MyApp.dSYM", "abcdef"},
        {"/builds/MyApp.dSYM", "MyApp.dSYM"},
        {"/builds/-MyApp.dSYM", ""},
        {"/builds/a-b-c.dSYM", "a"},
        {"/bui-lds/MyApp.dSYM/", "MyApp.dSYM"},
    };
    for (const auto& [url, key] : cases) {
        // Built directly with a null dSYM, so only the URL takes part.
        EXPECT_EQ(KVNDSYMFile(url, nullptr).APIKey(), key) << url;
    }
}

TEST(KVNDSYMFile, UUIDSetReportsSlicesWithoutUUID) {
    std::vector<std::string> lines;
    // Every KVNLog line during the test lands in lines, so each check can tell whether an open
    // logged anything.
    model::SetUserLogSink([&](const std::string& line) { lines.push_back(line); });

    const auto file = BinaryPlistFile();
    ASSERT_TRUE(file);
    EXPECT_EQ(file->uuidSet(), (std::set<std::string>{"00112233445566778899aabbccddeeff"}));
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(file->instanceIdentifier(), std::nullopt);
    EXPECT_EQ(file->source(), 0);
    EXPECT_EQ(file->sourceName(), std::nullopt);

    const auto noBinary =
        KVNDSYMFile::initWithURL(machotest::BrokenFixture("SubdirFirst.app.dSYM"));
    ASSERT_TRUE(noBinary);
    // SubdirFirst has no binary, so there are no slices to report and nothing is logged.
    EXPECT_TRUE(noBinary->uuidSet().empty());
    EXPECT_TRUE(lines.empty());

    // This part needs the built fixtures and runs only when their directory is known.
    if (!machotest::FixtureDir().empty()) {
        // Objects carry no LC_UUID: every slice of the 32-bit ARM bundle is reported.
        const auto arm = KVNDSYMFile::initWithURL(machotest::Fixture("Arm32.app.dSYM"));
        ASSERT_TRUE(arm);
        EXPECT_TRUE(arm->uuidSet().empty());
        // One line per slice, in slice order.
        EXPECT_EQ(lines,
                  (std::vector<std::string>{"[dSYM] unable to extract uuid for arch armv7",
                                            "[dSYM] unable to extract uuid for arch armv7s",
                                            "[dSYM] unable to extract uuid for arch armv7k"}));
    }
    // Clearing the sink detaches the lambda that refers to lines; KVNLog afterwards just drops its
    // message.
    model::SetUserLogSink(nullptr);
    model::KVNLog("dropped"); // no sink: nothing happens
}

TEST(KVNCodeMappingInfoContainer, SettingTheFileDerivesItsFields) {
    const auto file = BinaryPlistFile();
    ASSERT_TRUE(file);
    KVNCodeMappingInfoContainer container;
    EXPECT_EQ(container.URL(), std::nullopt);
    // Setting the file fills the URL, build version, display version and bundle ID from it.
    container.setDSYMFile(file);
    EXPECT_EQ(container.URL(), file->URL());
    EXPECT_EQ(container.buildVersion(), "7");
    EXPECT_EQ(container.displayVersion(), "1.2");
    EXPECT_EQ(container.bundleID(), "com.example.binary");

    // A file without a dSYM derives only its URL; no file clears all four.
    container.setDSYMFile(std::make_shared<KVNDSYMFile>("/x/y.dSYM", nullptr));
    EXPECT_EQ(container.URL(), "/x/y.dSYM");
    EXPECT_EQ(container.buildVersion(), std::nullopt);
    EXPECT_EQ(container.bundleID(), std::nullopt);
    container.setDSYMFile(nullptr);
    EXPECT_EQ(container.URL(), std::nullopt);
    EXPECT_EQ(container.dSYMFile(), nullptr);
}

TEST(KVNCodeMappingInfoContainer, CopyKeepsTheRunButNotThePerSliceFields) {
    const auto file = BinaryPlistFile();
    ASSERT_TRUE(file);
    KVNCodeMappingInfoContainer original;
    original.setDSYMFile(file);
    original.setAPIKey(std::string(40, 'a'));
    original.setPlatform("ios");
    original.setUUID("00112233445566778899aabbccddeeff");
    original.setArchitecture("arm64");
    original.setData(std::vector<std::uint8_t>{1, 2, 3});

    // The copy is a separate object that points to the same file.
    const auto copy = original.copy();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->dSYMFile(), file); // shared, not duplicated
    EXPECT_EQ(copy->APIKey(), original.APIKey());
    EXPECT_EQ(copy->platform(), "ios");
    EXPECT_EQ(copy->URL(), original.URL());
    EXPECT_EQ(copy->buildVersion(), "7");
    EXPECT_EQ(copy->displayVersion(), "1.2");
    EXPECT_EQ(copy->bundleID(), "com.example.binary");
    EXPECT_EQ(copy->UUID(), std::nullopt);
    EXPECT_EQ(copy->architecture(), std::nullopt);
    EXPECT_EQ(copy->data(), std::nullopt);

    // The copy is independent of the original from then on.
    copy->setPlatform("mac");
    copy->setUUID("ffeeddccbbaa99887766554433221100");
    // Changes to the copy leave the source container's platform and UUID as they were.
    EXPECT_EQ(original.platform(), "ios");
    EXPECT_EQ(original.UUID(), "00112233445566778899aabbccddeeff");
}
