/*
 * Checks the attribute rules of KVNTallionEvent and KVNTallionCustomEvent by calling their static
 * validators directly. Each case compares the stored attributes and the exact log lines captured
 * by LogCaptureTest. addAttribute checks the count limit, then the key type, then the value type,
 * and cuts text keys and values to 100 UTF-16 code units. filterCustomAttributes applies the same
 * rules to a whole dictionary in enumeration order. Later tests build whole custom events and
 * check their key, metadata, attributes, description and JSON payload.
 */
#include "analytics/KVNTallionEvent.h"
#include "LogCapture.h"
#include "analytics/KVNJSON.h"

#include <optional>

using namespace analytics;
using analytics_test::KeyTypeMessage;
using analytics_test::kTooMany;
using analytics_test::kTruncating;
using analytics_test::Repeat;
using analytics_test::ValueTypeMessage;
using Lines = std::vector<std::string>;

namespace {

// These fixed byte sequences set the unit counts used by the truncation cases: per their own
// comments, kThumb is two UTF-16 units, kFlag is four and kAcute is two.
const std::string kThumb = "\xF0\x9F\x91\x8D";                // one emoji: a surrogate pair
const std::string kFlag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"; // one flag: two pairs
const std::string kAcute = "e\xCC\x81";                       // e + combining acute: two units

// The fixture adds nothing of its own: the base installs the log sink in SetUp and removes it in
// TearDown.
class AttributeTest : public analytics_test::LogCaptureTest {};

} // namespace

TEST_F(AttributeTest, EachRuleAcceptsOrRejectsWithItsExactMessage) {
    // Each row covers one rule. An absent optional stands for a missing key or value, messages is
    // the exact log expected, and stored is the value expected under "k", or nullopt when the
    // target must stay empty.
    struct Case {
        const char* name;
        std::optional<KVNObject> key;
        std::optional<KVNObject> value;
        Lines messages;
        std::optional<KVNAttributeValue> stored; // under "k"
    };
    // A missing key or value is dropped with no message, unlike a present value of the wrong kind,
    // and a boolean is kept as a number. A number key with an array value logs only the key
    // message, so the first failing check ends the entry.
    const Case cases[] = {
        {"string value", KVNObject("k"), KVNObject("v"), {}, std::string("v")},
        {"number value", KVNObject("k"), KVNObject(2.5), {}, KVNNumber(2.5)},
        {"boolean value stays boolean", KVNObject("k"), KVNObject(true), {}, KVNNumber(true)},
        {"absent value", KVNObject("k"), std::nullopt, {}, std::nullopt},
        {"absent key", std::nullopt, KVNObject("v"), {}, std::nullopt},
        {"number key", KVNObject(7), KVNObject("v"), {KeyTypeMessage("7:v")}, std::nullopt},
        {"null key",
         KVNObject(KVNNull{}),
         KVNObject("v"),
         {KeyTypeMessage("<null>:v")},
         std::nullopt},
        {"key checked before value",
         KVNObject(7),
         KVNObject(KVNArray{1}),
         {KeyTypeMessage("7:(\n    1\n)")},
         std::nullopt},
        {"array value",
         KVNObject("k"),
         KVNObject(KVNArray{1, 2}),
         {ValueTypeMessage("k:(\n    1,\n    2\n)")},
         std::nullopt},
        {"dictionary value",
         KVNObject("k"),
         KVNObject(KVNDictionary{{"a", 1}}),
         {ValueTypeMessage("k:{\n    a = 1;\n}")},
         std::nullopt},
        {"null value",
         KVNObject("k"),
         KVNObject(KVNNull{}),
         {ValueTypeMessage("k:<null>")},
         std::nullopt},
        {"text with format characters is logged as it stands",
         KVNObject("%@%s%n"),
         KVNObject(KVNNull{}),
         {ValueTypeMessage("%@%s%n:<null>")},
         std::nullopt},
    };
    for (const auto& c : cases) {
        KVNAttributeDictionary target;
        // The argument order is value first, then key, then the dictionary that is written into.
        KVNTallionEvent::addAttribute(c.value, c.key, target);
        // takeLines also clears the capture, so each row sees only its own messages.
        EXPECT_EQ(takeLines(), c.messages) << c.name;
        if (c.stored) {
            ASSERT_EQ(target.size(), 1u) << c.name;
            // Every row that stores something uses the key "k", so find("k") must hit.
            EXPECT_EQ(*target.find("k"), *c.stored) << c.name;
        } else {
            EXPECT_TRUE(target.empty()) << c.name;
        }
    }
}

// Of 25 inputs, 21 are kept, so the 25 − 21 = 4 refused entries each log kTooMany once.
TEST_F(AttributeTest, DictionaryHoldsAtMost21Entries) {
    KVNDictionary input;
    for (int i = 0; i < 25; ++i) {
        input.emplace_back("key" + std::to_string(i), i);
    }
    const auto filtered = KVNTallionEvent::filterCustomAttributes(input);
    ASSERT_EQ(filtered.size(), 21u);
    // The first 21 in enumeration order are kept.
    EXPECT_EQ(filtered.entries().front().first, "key0");
    EXPECT_EQ(filtered.entries().back().first, "key20");
    EXPECT_EQ(lines(), Lines(4, kTooMany));
}

TEST_F(AttributeTest, FullDictionaryRefusesEverythingWithTheCountMessage) {
    KVNDictionary input;
    for (int i = 0; i < 21; ++i) {
        input.emplace_back("key" + std::to_string(i), "v");
    }
    auto target = KVNTallionEvent::filterCustomAttributes(input);
    ASSERT_TRUE(takeLines().empty());
    // The count is checked first: even a bad key or a replacement of a held key is refused by it.
    KVNTallionEvent::addAttribute(KVNObject("v"), KVNObject(1), target);
    KVNTallionEvent::addAttribute(KVNObject("new"), KVNObject("key0"), target);
    EXPECT_EQ(lines(), Lines(2, kTooMany));
    // key0 still holds "v", so the refused replacement left the dictionary unchanged.
    EXPECT_EQ(*target.stringForKey("key0"), "v");
}

TEST_F(AttributeTest, TruncationCountsUTF16CodeUnits) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // The limit is 100 UTF-16 units. "x" plus 50 accented letters is 1 + 100 = 101 units, and 100
    // units keep the x, 49 letters (98 units) and the bare e of the fiftieth, dropping its mark.
    // 60 flags are 240 units, and 100 / 4 = 25 flags fit exactly.
    const Case cases[] = {
        {"empty", "", ""},
        {"100 ASCII", std::string(100, 'a'), std::string(100, 'a')},
        {"101 ASCII", std::string(101, 'a'), std::string(100, 'a')},
        {"150 ASCII", std::string(150, 'b'), std::string(100, 'b')},
        // Two-byte and three-byte UTF-8 characters are one code unit each.
        {"100 two-byte characters", Repeat("\xC3\xA9", 100), Repeat("\xC3\xA9", 100)},
        {"101 two-byte characters", Repeat("\xC3\xA9", 101), Repeat("\xC3\xA9", 100)},
        {"100 CJK characters", Repeat("\xE6\xBC\xA2", 100), Repeat("\xE6\xBC\xA2", 100)},
        {"150 CJK characters", Repeat("\xE6\xBC\xA2", 150), Repeat("\xE6\xBC\xA2", 100)},
        // An emoji is two code units.
        {"50 emoji", Repeat(kThumb, 50), Repeat(kThumb, 50)},
        {"51 emoji", Repeat(kThumb, 51), Repeat(kThumb, 50)},
        // A pair straddling the limit is dropped whole: 99 units remain.
        {"pair across the limit", "a" + Repeat(kThumb, 50), "a" + Repeat(kThumb, 49)},
        // User-perceived characters do not count: combining marks and flags are cut by units.
        {"51 accented letters", Repeat(kAcute, 51), Repeat(kAcute, 50)},
        {"101 units of accented letters", "x" + Repeat(kAcute, 50), "x" + Repeat(kAcute, 49) + "e"},
        {"60 flags", Repeat(kFlag, 60), Repeat(kFlag, 25)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KVNTallionEvent::truncateAttribute(c.text), c.expected) << c.name;
        // A case counts as cut exactly when the output differs from the input, and each cut logs
        // kTruncating once; the empty and exactly-100 cases log nothing.
        const bool cut = c.expected != c.text;
        EXPECT_EQ(takeLines(), cut ? Lines{kTruncating} : Lines{}) << c.name;
    }
}

// The 150-character key and value are both cut to 100, giving two truncation messages for one
// entry. The largest int64 then passes through unchanged and logs nothing.
TEST_F(AttributeTest, KeyAndValueAreBothTruncatedAndNumbersNever) {
    KVNAttributeDictionary target;
    KVNTallionEvent::addAttribute(KVNObject(std::string(150, 'v')),
                                  KVNObject(std::string(150, 'k')), target);
    EXPECT_EQ(takeLines(), Lines(2, kTruncating));
    ASSERT_EQ(target.size(), 1u);
    EXPECT_EQ(*target.stringForKey(std::string(100, 'k')), std::string(100, 'v'));

    const KVNNumber big(std::numeric_limits<std::int64_t>::max());
    KVNTallionEvent::addAttribute(KVNObject(big), KVNObject("n"), target);
    // lines() does not clear the capture; it is empty here because takeLines above already removed
    // the two truncation messages.
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(*target.numberForKey("n"), big);
}

// Both keys are 101 characters and truncate to the same 100-character stem, so the second write
// replaces the first: one entry holding "second", plus one truncation message per key.
TEST_F(AttributeTest, KeysEqualAfterTruncationMergeWithTheLaterValue) {
    const std::string stem(100, 's');
    const auto filtered =
        KVNTallionEvent::filterCustomAttributes({{stem + "1", "first"}, {stem + "2", "second"}});
    ASSERT_EQ(filtered.size(), 1u);
    EXPECT_EQ(*filtered.stringForKey(stem), "second");
    EXPECT_EQ(lines(), Lines(2, kTruncating));
}

// initWithName runs the attributes through the same filter, so the empty array value is refused
// with its message and only the string survives. The name goes into metadata under custom_type,
// the event key is "custom", and the predefined dictionary stays empty.
TEST_F(AttributeTest, CustomEventCarriesNameAndValidatedAttributes) {
    const auto event = KVNTallionCustomEvent::initWithName(
        "ProcessDSYM", {{"API key valid", "NO"}, {"bad", KVNArray{}}});
    ASSERT_TRUE(event);
    EXPECT_EQ(lines(), Lines{ValueTypeMessage("bad:(\n)")});
    EXPECT_EQ(event->key(), "custom");
    EXPECT_EQ(event->metadata(),
              (KVNAttributeDictionary{{"custom_type", std::string("ProcessDSYM")}}));
    EXPECT_EQ(event->customAttributes(),
              (KVNAttributeDictionary{{"API key valid", std::string("NO")}}));
    EXPECT_TRUE(event->predefinedAttributes().empty());
    // The description shows only the custom attributes, and the key containing spaces is printed
    // in quotes.
    EXPECT_EQ(event->description(), "KVNTallionCustomEvent { {\n    \"API key valid\" = NO;\n} }");
}

TEST_F(AttributeTest, CustomEventNameIsRequiredAndTruncated) {
    EXPECT_EQ(KVNTallionCustomEvent::initWithName(std::nullopt, {{"k", "v"}}), nullptr);
    EXPECT_TRUE(lines().empty()) << "no event, so nothing is validated";

    // The name is truncated like any attribute: 120 characters become 100 and log one message.
    const auto event = KVNTallionCustomEvent::initWithName(std::string(120, 'n'));
    ASSERT_TRUE(event);
    EXPECT_EQ(*event->metadata().stringForKey("custom_type"), std::string(100, 'n'));
    EXPECT_EQ(lines(), Lines{kTruncating});
}

// Even with no attributes, the payload holds three keys: the name under custom_type, then both
// attribute dictionaries as empty objects, in that order in the JSON.
TEST_F(AttributeTest, PayloadAlwaysCarriesBothAttributeDictionaries) {
    const auto event = KVNTallionCustomEvent::initWithName("CSYMGeneration");
    ASSERT_TRUE(event);
    const KVNDictionary expected{{"custom_type", "CSYMGeneration"},
                                 {"predefined_attributes", KVNDictionary{}},
                                 {"custom_attributes", KVNDictionary{}}};
    EXPECT_EQ(event->payloadDictionary(), expected);
    EXPECT_EQ(
        KVNJSONEncode(event->payloadDictionary()),
        R"({"custom_type":"CSYMGeneration","predefined_attributes":{},"custom_attributes":{}})");
}

// Each pipeline attribute name with a string value is kept under its own key and logs nothing.
TEST_F(AttributeTest, PipelineEventsPrintNothing) {
    for (const char* key : {"Started", "API key valid", "Successfully parsed dSYM",
                            "Can generate cSYM", "Uploaded all cSYMs", "CSYM Submission Tool"}) {
        const auto event = KVNTallionCustomEvent::initWithName("ProcessDSYM", {{key, "YES"}});
        ASSERT_TRUE(event);
        EXPECT_EQ(*event->customAttributes().stringForKey(key), "YES");
    }
    EXPECT_TRUE(KVNTallionCustomEvent::initWithName("CSYMGeneration", {{"Succeeded", "NO"}}));
    EXPECT_TRUE(lines().empty());
}

// The public constructor takes a key, metadata and custom attributes, and filters the custom ones:
// the number key 2 is logged and refused, while "ok" is kept as a number.
TEST_F(AttributeTest, DesignatedInitialiserFiltersTheCustomAttributes) {
    const KVNTallionEvent event("kind", {{"type_key", std::string("type")}},
                                {{"ok", 1}, {2, "bad key"}});
    EXPECT_EQ(event.key(), "kind");
    EXPECT_EQ(event.customAttributes(), (KVNAttributeDictionary{{"ok", KVNNumber(1)}}));
    EXPECT_EQ(lines(), Lines{KeyTypeMessage("2:bad key")});
}
