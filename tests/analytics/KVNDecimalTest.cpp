/*
 * Checks KVNDecimal as an exact decimal: parsing plain and scientific text into a normalized
 * spelling, equality by value, exact products, and truncating integer conversion. Every result
 * outside the range is expected to be refused rather than rounded.
 */
#include "analytics/KVNDecimal.h"

#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>

using analytics::KVNDecimal;

namespace {

std::string Zeros(std::size_t n) {
    return std::string(n, '0');
}

// Turns a refused result into nullopt and a value into its text, so each expectation compares two
// optional strings and prints readably on failure.
std::optional<std::string> Text(const std::optional<KVNDecimal>& value) {
    if (!value) {
        return std::nullopt;
    }
    return value->stringValue();
}

} // namespace

TEST(KVNDecimal, ParsesPlainAndScientificTextExactly) {
    struct Case {
        std::string text;
        std::optional<std::string> value; // nothing: refused
    };
    // Spellings normalize: a redundant sign, leading and trailing zeros and a bare point all
    // vanish. The limit is 38 significant digits, so 38 nines pass and 39 digits fail. 1e164 is a
    // one followed by 37 zeros, times 10^127, while 1e165 would need 39 digits.
    const Case cases[] = {
        {"9.99", "9.99"},
        {"0.1", "0.1"},
        {"-0.10", "-0.1"},
        {"+5", "5"},
        {"5.", "5"},
        {".5", "0.5"},
        {"000123.4500", "123.45"},
        {"1e3", "1000"},
        {"1.5E-2", "0.015"},
        {"-0", "0"},
        {"0e99999", "0"},
        {std::string(38, '9'), std::string(38, '9')},
        // Trailing zeros are not significant digits.
        {"12345678901234567890123456789012345678" + Zeros(10),
         "12345678901234567890123456789012345678" + Zeros(10)},
        // Range edges: exponents -128..127, and up to 38 digits above that.
        {"1e-128", "0." + Zeros(127) + "1"},
        {"1e164", "1" + Zeros(164)},
        // Refused: malformed text.
        {"", std::nullopt},
        {"-", std::nullopt},
        {".", std::nullopt},
        {"abc", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"0x10", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"1,5", std::nullopt},
        // Refused: beyond the range, never rounded.
        {"1" + std::string(38, '1'), std::nullopt},
        {"0." + std::string(39, '3'), std::nullopt},
        {"1e-129", std::nullopt},
        {"1e165", std::nullopt},
        {"1e99999999999999999999", std::nullopt},
        {"1e-99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Text(KVNDecimal::FromString(c.text)), c.value) << "text: " << c.text;
    }
}

// Equality goes by value, so 1.50 equals 1.5 and -0.0 equals the default zero. The most negative
// int64, whose magnitude has no positive int64, still prints in full.
TEST(KVNDecimal, EqualValuesCompareEqualWhateverTheirSpelling) {
    EXPECT_EQ(KVNDecimal::FromString("1.50"), KVNDecimal::FromString("1.5"));
    EXPECT_EQ(KVNDecimal::FromString("1e2"), KVNDecimal(100));
    EXPECT_EQ(KVNDecimal::FromString("-0.0"), KVNDecimal());
    EXPECT_NE(KVNDecimal::FromString("-1"), KVNDecimal(1));
    EXPECT_EQ(KVNDecimal(std::numeric_limits<std::int64_t>::min()).stringValue(),
              "-9223372036854775808");
}

TEST(KVNDecimal, MicrosAreExactWhereBinaryFloatingPointIsNot) {
    const auto million = KVNDecimal(1000000);
    struct Case {
        std::string price;
        std::optional<std::string> micros;
    };
    // Each price is scaled by a million both as a general product and as a shift by six powers of
    // ten, and the two must agree. 1e158 reaches 10^164 at the top of the range; 1e159 would pass
    // it.
    const Case cases[] = {
        {"9.99", "9990000"},
        {"0.1", "100000"},
        {"4.35", "4350000"},
        {"1.005", "1005000"},
        {"-19.99", "-19990000"},
        {"0", "0"},
        {"0.000001", "1"},
        // Fractions of a micro stay exact: the product is not rounded.
        {"0.0000001", "0.1"},
        {"123456789.123456789", "123456789123456.789"},
        {"12345678901234567890123456789012.345678", "12345678901234567890123456789012345678"},
        {"0.1" + Zeros(30) + "1", "100000." + Zeros(25) + "1"},
        {"1e121", "1" + Zeros(127)},
        {"1e158", "1" + Zeros(164)},
        // Beyond the range the product does not exist.
        {"1e159", std::nullopt},
        {std::string(38, '9') + "e127", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto price = KVNDecimal::FromString(c.price);
        // ASSERT stops the test here, so an unparsable price is never dereferenced below.
        ASSERT_TRUE(price) << c.price;
        EXPECT_EQ(Text(price->multiplying(million)), c.micros) << "price: " << c.price;
        EXPECT_EQ(Text(price->multiplyingByPowerOf10(6)), c.micros) << "price: " << c.price;
    }
}

TEST(KVNDecimal, GeneralProductIsExactOrRefused) {
    // Example: 1.5 times -2 is -3 and -0.5 times -2 is 1, with no trailing zeros; a zero factor
    // gives zero even against 20 digits.
    const auto a = KVNDecimal::FromString("1.5");
    const auto b = KVNDecimal::FromString("-2");
    EXPECT_EQ(Text(a->multiplying(*b)), "-3");
    EXPECT_EQ(Text(KVNDecimal::FromString("-0.5")->multiplying(*b)), "1");
    const auto wide = KVNDecimal::FromString(std::string(20, '7'));
    // 40 significant digits cannot be held exactly.
    EXPECT_EQ(wide->multiplying(*wide), std::nullopt);
    EXPECT_EQ(Text(wide->multiplying(KVNDecimal())), "0");
}

TEST(KVNDecimal, IntegerValueTruncatesTowardZeroAndSaturates) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::string text;
        std::int64_t value;
    };
    // Fractions drop toward zero for both signs, and values beyond int64 clamp to its limits
    // instead of failing, so 10^-128 gives 0 and 1e30 gives the maximum.
    const Case cases[] = {
        {"3.99", 3},
        {"-3.99", -3},
        {"0.5", 0},
        {"12e1", 120},
        {"9223372036854775807", kMax},
        {"9223372036854775808", kMax},
        {"-9223372036854775808", kMin},
        {"-9223372036854775809", kMin},
        {"1e30", kMax},
        {"-1e30", kMin},
        {"1e-128", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KVNDecimal::FromString(c.text)->integerValue(), c.value) << c.text;
    }
    // boolValue is true for a nonzero value however small; "0.000" parses to zero and is false.
    EXPECT_TRUE(KVNDecimal::FromString("0.001")->boolValue());
    EXPECT_FALSE(KVNDecimal::FromString("0.000")->boolValue());
}
