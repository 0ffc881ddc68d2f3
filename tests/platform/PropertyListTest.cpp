/*
 * Checks property-list reading: a string dictionary written as XML and as binary reads back the
 * same, nested dictionaries and arrays parse from XML text, and empty, malformed or missing input
 * gives a result that tests false.
 */
#include "platform/Files.h"
#include "platform/PropertyList.h"

#include <gtest/gtest.h>

namespace {

// Test files go under the gtest temp directory.
std::string tempPath(const std::string& name) {
    return platform::JoinPath(testing::TempDir(), name);
}

} // namespace

TEST(PropertyList, ReadsXmlAndBinaryDictionaries) {
    // The same checks run once for each format.
    for (bool binary : {false, true}) {
        const auto path = tempPath(binary ? "info-bin.plist" : "info-xml.plist");
        ASSERT_TRUE(platform::WriteStringDictionaryPlist(
            path, {{"CFBundleVersion", "42"}, {"CFBundleIdentifier", "com.example.app"}}, binary));
        auto root = platform::ReadPropertyListFile(path);
        ASSERT_TRUE(root);
        EXPECT_EQ(platform::StringForKey(*root, "CFBundleVersion"), "42");
        EXPECT_EQ(platform::StringForKey(*root, "CFBundleIdentifier"), "com.example.app");
        EXPECT_FALSE(platform::StringForKey(*root, "Missing"));
    }
}

TEST(PropertyList, NestedValuesAndBadInput) {
    const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>n</key><integer>7</integer><key>a</key><array><string>x</string><true/></array></dict></plist>)";
    auto root = platform::ParsePropertyList(xml);
    ASSERT_TRUE(root && root->asDict());
    const auto& dict = *root->asDict();
    // Integers are stored as std::int64_t in the value variant.
    EXPECT_EQ(std::get<std::int64_t>(dict.at("n").value), 7);
    ASSERT_TRUE(dict.at("a").asArray());
    EXPECT_EQ(*dict.at("a").asArray()->at(0).asString(), "x");
    // StringForKey gives nothing for a key whose value is an integer, not only for a missing key.
    EXPECT_FALSE(platform::StringForKey(*root, "n"));

    EXPECT_FALSE(platform::ParsePropertyList(""));
    EXPECT_FALSE(platform::ParsePropertyList("not a plist at all"));
    EXPECT_FALSE(platform::ReadPropertyListFile(tempPath("no-such.plist")));
}
