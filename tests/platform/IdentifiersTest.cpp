/*
 * Checks identifier helpers: upper-case canonical UUID strings, unique strings that stay distinct
 * over 1000 calls, hex rendering of raw UUID bytes, and SHA-1 hex digests.
 */
#include "platform/Identifiers.h"

#include <gtest/gtest.h>
#include <regex>
#include <set>

TEST(Identifiers, UUIDIsCanonicalUpperCase) {
    const std::regex shape("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
    const auto a = platform::NewUUIDString();
    EXPECT_TRUE(std::regex_match(a, shape)) << a;
    // Two calls in a row must give different UUIDs.
    EXPECT_NE(a, platform::NewUUIDString());
}

TEST(Identifiers, UniqueStringsNeverRepeat) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        EXPECT_TRUE(seen.insert(platform::GloballyUniqueString()).second);
    }
}

TEST(Identifiers, UUIDBytesInStoredOrder) {
    std::array<std::uint8_t, 16> bytes{0x0f, 0xa1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xab, 0xcd, 0xef, 0xff};
    // Bytes are rendered in array order as lowercase hex, without dashes.
    EXPECT_EQ(platform::UUIDBytesToHex(bytes), "0fa100010203040506070809abcdefff");
}

TEST(Identifiers, SHA1KnownVectors) {
    // Fixed expected digests for the empty input and a three-byte input.
    EXPECT_EQ(platform::SHA1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(platform::SHA1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
}
