/*
 * Checks the analytics value types. It covers how KVNNumber converts by kind, how KVNObject
 * describes itself in the platform's property-list notation, and how KVNAttributeDictionary
 * replaces entries. It also covers how KVNJSONEncode writes compact JSON or refuses what JSON
 * cannot hold.
 */
#include "analytics/KVNObject.h"
#include "analytics/KVNAttributeDictionary.h"
#include "analytics/KVNJSON.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace analytics;

TEST(KVNNumber, ConversionsFollowTheKindOfNumber) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    struct Case {
        const char* name;
        KVNNumber number;
        bool boolValue;
        std::int64_t integerValue;
        std::string stringValue;
    };
    // integerValue truncates doubles toward zero and clamps out-of-range values, so uint64 max
    // gives int64 max while its string keeps every digit. NaN gives 0 as an integer yet is true as
    // a bool; false and a zero decimal are false.
    const Case cases[] = {
        {"true", KVNNumber(true), true, 1, "1"},
        {"false", KVNNumber(false), false, 0, "0"},
        {"int", KVNNumber(-42), true, -42, "-42"},
        {"unsigned max", KVNNumber(std::numeric_limits<std::uint64_t>::max()), true, kMax,
         "18446744073709551615"},
        {"double", KVNNumber(2.9), true, 2, "2.9"},
        {"negative double", KVNNumber(-2.9), true, -2, "-2.9"},
        {"tenth", KVNNumber(0.1), true, 0, "0.1"},
        {"huge double", KVNNumber(1e300), true, kMax, "1e+300"},
        {"huge negative double", KVNNumber(-1e300), true, kMin, "-1e+300"},
        {"nan", KVNNumber(std::nan("")), true, 0, "nan"},
        {"decimal", KVNNumber(*KVNDecimal::FromString("9.99")), true, 9, "9.99"},
        {"zero decimal", KVNNumber(KVNDecimal()), false, 0, "0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.number.boolValue(), c.boolValue) << c.name;
        EXPECT_EQ(c.number.integerValue(), c.integerValue) << c.name;
        EXPECT_EQ(c.number.stringValue(), c.stringValue) << c.name;
    }
    // The kind is part of the value: a boolean is not the integer 1.
    EXPECT_NE(KVNNumber(true), KVNNumber(1));
}

TEST(KVNObject, DescriptionsUseThePlatformNotation) {
    struct Case {
        const char* name;
        KVNObject object;
        std::string description;
    };
    // A top-level string prints as itself even with spaces and quotes, while inside collections
    // "plain" stays bare and "two words" is quoted. Each level indents four spaces; arrays use
    // parentheses and commas, and dictionaries list "key = value;" sorted by key.
    const Case cases[] = {
        {"string as itself", KVNObject("a b \"c\""), "a b \"c\""},
        {"number", KVNObject(7), "7"},
        {"null", KVNObject(KVNNull{}), "<null>"},
        {"array", KVNObject(KVNArray{"plain", "two words", 3}),
         "(\n    plain,\n    \"two words\",\n    3\n)"},
        {"empty array", KVNObject(KVNArray{}), "(\n)"},
        {"dictionary sorted by key", KVNObject(KVNDictionary{{"b", 2}, {"a", "x y"}}),
         "{\n    a = \"x y\";\n    b = 2;\n}"},
        {"nested", KVNObject(KVNDictionary{{"k", KVNArray{1}}}),
         "{\n    k = (\n        1\n    );\n}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.object.description(), c.description) << c.name;
    }
}

TEST(KVNAttributeDictionary, ReplacingKeepsThePositionOfTheFirstEntry) {
    // Setting an existing key replaces its value in the first position, even with a different
    // type. The typed getters then answer only for the new type, so stringForKey("a") gives
    // nullptr.
    KVNAttributeDictionary attributes;
    attributes.set("a", std::string("1"));
    attributes.set("b", KVNNumber(2));
    attributes.set("a", KVNNumber(3));
    ASSERT_EQ(attributes.size(), 2u);
    EXPECT_EQ(attributes.entries()[0].first, "a");
    EXPECT_EQ(*attributes.numberForKey("a"), KVNNumber(3));
    EXPECT_EQ(attributes.stringForKey("a"), nullptr);
    EXPECT_EQ(attributes.find("missing"), nullptr);
}

TEST(KVNJSON, EncodesPayloadsCompactlyAndExactly) {
    const KVNObject payload(KVNDictionary{
        {"predefined_type", "purchase"},
        {"predefined_attributes",
         KVNDictionary{{"item_price", *KVNDecimal::FromString("9990000.1")},
                       {"flag", true},
                       {"score", -2.5},
                       {"big", std::numeric_limits<std::uint64_t>::max()}}},
        {"custom_attributes", KVNDictionary{{"q\"uote\\", "line\nnext\ttab\x01/"}}},
        {"list", KVNArray{KVNNull{}, 1}},
    });
    EXPECT_EQ(KVNJSONEncode(payload),
              R"({"predefined_type":"purchase","predefined_attributes":{"item_price":9990000.1,)"
              R"("flag":true,"score":-2.5,"big":18446744073709551615},"custom_attributes":)"
              R"({"q\"uote\\":"line\nnext\ttab\u0001/"},"list":[null,1]})");
}

TEST(KVNJSON, RefusesWhatJSONCannotHold) {
    // The top level must be an array or dictionary, every key at any depth a string, and every
    // number finite; one breach refuses the whole payload.
    const struct {
        const char* name;
        KVNObject object;
    } cases[] = {
        {"top-level string", KVNObject("text")},
        {"top-level number", KVNObject(1)},
        {"number key", KVNObject(KVNDictionary{{1, "v"}})},
        {"nested number key", KVNObject(KVNArray{KVNDictionary{{KVNNull{}, "v"}}})},
        {"nan", KVNObject(KVNArray{std::nan("")})},
        {"infinity", KVNObject(KVNDictionary{{"k", std::numeric_limits<double>::infinity()}})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KVNJSONEncode(c.object), std::nullopt) << c.name;
    }
}
