#include "platform/Unicode.h"

#include <gtest/gtest.h>

TEST(Unicode, FullLowerCasing) {
    EXPECT_EQ(platform::ToLowerFull("ABCDEF0123"), "abcdef0123");
    EXPECT_EQ(platform::ToLowerFull("ÄÖÜ"), "äöü");
    // Full mapping: capital I with dot above lowers to two code points.
    EXPECT_EQ(platform::ToLowerFull("\xC4\xB0"), "i\xCC\x87");
}

TEST(Unicode, CountsUserPerceivedCharacters) {
    struct Case {
        const char* text;
        std::size_t graphemes;
        std::size_t utf16;
    };
    const Case cases[] = {
        {"", 0, 0},
        {"abc", 3, 3},
        {"e\xCC\x81", 1, 2},                         // e + combining acute
        {"\xF0\x9F\x91\x8D", 1, 2},                  // one emoji, a surrogate pair
        {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 1, 4},  // a flag of two regional indicators
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::CountGraphemes(c.text), c.graphemes) << c.text;
        EXPECT_EQ(platform::CountUTF16Units(c.text), c.utf16) << c.text;
    }
}

TEST(Unicode, TruncationNeverSplitsASurrogatePair) {
    EXPECT_EQ(platform::TruncateToUTF16Units("abcdef", 3), "abc");
    EXPECT_EQ(platform::TruncateToUTF16Units("a\xF0\x9F\x91\x8D", 2), "a");
    EXPECT_EQ(platform::TruncateToUTF16Units("ab", 5), "ab");
}
