/*
 * Exercises the KVNModel helpers: the length rule of KVNOrganization::validAPIKey, building models
 * from JSON through a subclass whose takePropertiesFromWebResponse fills optional properties by
 * key, parsing dates with a fallback, and the process-wide global context. The context may be set
 * only once.
 */
#include "model/KVNModel.h"

#include <gtest/gtest.h>

namespace {

// Minimal subclass for the JSON factories; the factories hand each object to
// takePropertiesFromWebResponse, which fills the two optionals by key through assignKey.
class Named : public KVNModel {
public:
    std::optional<std::string> name;
    std::optional<std::int64_t> count;
    void takePropertiesFromWebResponse(const nlohmann::json& response) override {
        assignKey("name", response, name);
        assignKey("count", response, count);
    }
};

} // namespace

// A key is valid only at exactly 40 UTF-16 code units. Forty two-byte sequences make 80 bytes but
// 40 units, so they pass. Twenty four-byte sequences make 40 units and pass, while 40 of them make
// 80 units and fail. No key and an empty key are both invalid.
TEST(KVNOrganization, ValidAPIKeyCountsUTF16Units) {
    const std::string e = "\xc3\xa9";             // one unit
    const std::string emoji = "\xf0\x9f\x98\x80"; // two units
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) {
            out += s;
        }
        return out;
    };
    const std::pair<std::optional<std::string>, bool> cases[] =
        {
            {std::nullopt, false},        {std::string(39, 'a'), false},
            {std::string(40, 'a'), true}, {std::string(41, 'a'), false},
            {std::string(40, 'z'), true}, // the hexadecimal check belongs to the front end
            {repeat(e, 40), true},        {repeat(emoji, 20), true},
            {repeat(emoji, 40), false},   {std::string(), false},
        };
    for (const auto& [key, valid] : cases) {
        EXPECT_EQ(KVNOrganization::validAPIKey(key), valid) << key.value_or("(none)");
    }
}

TEST(KVNModel, ModelsFromJSON) {
    // Five elements, of which only the three objects become models, in order; the number 7 and the
    // string are skipped.
    const auto json = nlohmann::json::parse(
        R"([{"name": "a", "count": 3}, 7, {"name": null, "count": "x"}, {}, "s"])");
    const auto models = KVNModel::modelArrayWithJSONObject<Named>(json);
    ASSERT_EQ(models.size(), 3u);
    EXPECT_EQ(models[0]->name, "a");
    EXPECT_EQ(models[0]->count, 3);
    // Null and values of another type leave the property alone.
    EXPECT_EQ(models[1]->name, std::nullopt);
    EXPECT_EQ(models[1]->count, std::nullopt);
    EXPECT_EQ(models[2]->name, std::nullopt);

    // The single-object factory rejects an array, and the array factory yields nothing for a lone
    // object.
    EXPECT_EQ(KVNModel::modelWithJSONObject<Named>(nlohmann::json::array()), nullptr);
    EXPECT_TRUE(KVNModel::modelArrayWithJSONObject<Named>(nlohmann::json::object()).empty());
    EXPECT_TRUE(KVNModel::model<KVNOrganization>());
}

TEST(KVNModel, DatesFromStrings) {
    using namespace std::chrono;
    // Every unparsable string below yields this 42-second fallback instead of an error.
    const KVNModel::Date fallback = KVNModel::Date(seconds(42));
    // The offset is subtracted to reach UTC: +0200 moves 12:30 back to 10:30 UTC, which is 7200
    // seconds less, and -0800 adds 28800 seconds. A space instead of T, a missing zone, month 13
    // or trailing text all fall back.
    const std::pair<const char*, std::int64_t> cases[] = {
        {"2015-06-01T12:30:00+0000", 1433161800},
        {"2015-06-01T12:30:00+0200", 1433161800 - 7200},
        {"2015-06-01T12:30:00-0800", 1433161800 + 8 * 3600},
        {"1970-01-01T00:00:00+0000", 0},
        {"2015-06-01 12:30:00+0000", 42},
        {"2015-06-01T12:30:00", 42},
        {"2015-13-01T12:30:00+0000", 42},
        {"2015-06-01T12:30:00+0000 trailing", 42},
        {"", 42},
    };
    for (const auto& [text, expected] : cases) {
        const auto date = KVNModel::dateFromString(text, fallback);
        EXPECT_EQ(duration_cast<seconds>(date.time_since_epoch()).count(), expected) << text;
    }
}

TEST(KVNModel, GlobalContextIsSetOnceAndRequired) {
    // The death check comes first, while no context is set, and the failure message must contain
    // the name shown.
    EXPECT_DEATH(KVNModel::globalContext(), "_modelGlobalContext");
    auto first = std::make_shared<int>(1);
    KVNModel::setGlobalContext(first);
    // A second set is ignored, so the first pointer stays.
    KVNModel::setGlobalContext(std::make_shared<int>(2));
    EXPECT_EQ(KVNModel::globalContext(), first);
}
