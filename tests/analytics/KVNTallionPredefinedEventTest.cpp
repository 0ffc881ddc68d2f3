/*
 * Checks every KVNTallionPredefinedEvent subclass through one table, EventCases, whose rows give a
 * class name, its predefined_type and makers for a fully filled and a fully empty event. The tests
 * compare predefinedAttributes entries in order, so the order in which each constructor adds its
 * attributes is checked along with their values. The static serializers are tested on their own.
 * The protected adders are tested through ProbeEvent, which calls them from inside its constructor
 * as a subclass would. Captured log lines must stay empty apart from truncation messages.
 */
#include "analytics/KVNTallionPredefinedEvent.h"
#include "LogCapture.h"
#include "analytics/KVNJSON.h"

#include <functional>
#include <memory>

using namespace analytics;
using analytics_test::kTruncating;
using Lines = std::vector<std::string>;
using Entries = std::vector<KVNAttributeDictionary::Entry>;

namespace {

// The parse result is dereferenced without a check, so every text passed here must be a valid
// decimal.
KVNDecimal Dec(const char* text) {
    return *KVNDecimal::FromString(text);
}
// Wraps text as a string-kind attribute value so expected entries compare against the same
// alternative the events store.
KVNAttributeValue Str(const char* text) {
    return std::string(text);
}

// Reaches the protected adders, as a subclass's initialiser does.
class ProbeEvent : public KVNTallionPredefinedEvent {
public:
    // The base is built with key "probe" and no custom attributes before fill runs, so fill adds
    // predefined attributes to a fully constructed base.
    explicit ProbeEvent(const std::function<void(ProbeEvent&)>& fill)
        : KVNTallionPredefinedEvent("probe", {}) {
        fill(*this);
    }
    using KVNTallionPredefinedEvent::addPredefinedNumber;
    using KVNTallionPredefinedEvent::addPredefinedString;
};

class PredefinedEventTest : public analytics_test::LogCaptureTest {};

using Make = std::function<std::shared_ptr<KVNTallionPredefinedEvent>()>;

// full and empty are makers rather than events, so each call builds a fresh object; attributes
// lists what the full maker must produce, in insertion order.
struct EventCase {
    const char* className;
    const char* type;
    Make full; // every value given
    Entries attributes;
    Make empty; // every value absent
};

// The table is built once on first use and shared by all tests.
const std::vector<EventCase>& EventCases() {
    static const std::vector<EventCase> cases = {
        {"KVNTallionInviteEvent",
         "invite",
         [] { return std::make_shared<KVNTallionInviteEvent>("email"); },
         {{"method", Str("email")}},
         [] {
             return std::make_shared<KVNTallionInviteEvent>(std::nullopt);
         }},
        {"KVNTallionSignUpEvent",
         "sign_up",
         [] { return std::make_shared<KVNTallionSignUpEvent>("email", true); },
         {{"success", Str("true")}, {"method", Str("email")}},
         [] {
             // In the full row above, success comes before method even though the constructor
             // takes method first, and this insertion order is what the entries are compared
             // against.
             return std::make_shared<KVNTallionSignUpEvent>(std::nullopt, std::nullopt);
         }},
        {"KVNTallionLoginEvent",
         "login",
         [] { return std::make_shared<KVNTallionLoginEvent>("sso", false); },
         {{"success", Str("false")}, {"method", Str("sso")}},
         [] {
             return std::make_shared<KVNTallionLoginEvent>(std::nullopt, std::nullopt);
         }},
        {"KVNTallionShareEvent",
         "share",
         [] { return std::make_shared<KVNTallionShareEvent>("sms", "Doc", "article", "42"); },
         {{"method", Str("sms")},
          {"content_name", Str("Doc")},
          {"content_type", Str("article")},
          {"content_id", Str("42")}},
         [] {
             return std::make_shared<KVNTallionShareEvent>(std::nullopt, std::nullopt, std::nullopt,
                                                           std::nullopt);
         }},
        {"KVNTallionPurchaseEvent",
         "purchase",
         [] {
             // The price 9.99 becomes 9.99 × 1,000,000 = 9,990,000 micros, and true is stored as
             // the string "true".
             return std::make_shared<KVNTallionPurchaseEvent>(Dec("9.99"), "EUR", true, "Sword",
                                                              "sku-1", "weapon");
         },
         {{"item_price", KVNNumber(Dec("9990000"))},
          {"currency", Str("EUR")},
          {"success", Str("true")},
          {"item_name", Str("Sword")},
          {"item_id", Str("sku-1")},
          {"item_type", Str("weapon")}},
         [] {
             return std::make_shared<KVNTallionPurchaseEvent>(std::nullopt, std::nullopt,
                                                              std::nullopt, std::nullopt,
                                                              std::nullopt, std::nullopt);
         }},
        {"KVNTallionLevelStartEvent",
         "level_start",
         [] { return std::make_shared<KVNTallionLevelStartEvent>("1-1"); },
         {{"level_name", Str("1-1")}},
         [] {
             return std::make_shared<KVNTallionLevelStartEvent>(std::nullopt);
         }},
        {"KVNTallionLevelEndEvent",
         "level_end",
         [] { return std::make_shared<KVNTallionLevelEndEvent>("1-1", 1234.5, false); },
         {{"level_name", Str("1-1")}, {"score", KVNNumber(1234.5)}, {"success", Str("false")}},
         [] {
             // In the full row above, the score 1234.5 is stored as given, keeping its fraction.
             return std::make_shared<KVNTallionLevelEndEvent>(std::nullopt, std::nullopt,
                                                              std::nullopt);
         }},
        {"KVNTallionAddToCartEvent",
         "add_to_cart",
         [] {
             // The price 0.1 becomes 0.1 × 1,000,000 = 100,000 micros.
             return std::make_shared<KVNTallionAddToCartEvent>(Dec("0.1"), "USD", "Shield", "armor",
                                                               "sku-2");
         },
         {{"item_price", KVNNumber(Dec("100000"))},
          {"currency", Str("USD")},
          {"item_name", Str("Shield")},
          {"item_type", Str("armor")},
          {"item_id", Str("sku-2")}},
         [] {
             return std::make_shared<KVNTallionAddToCartEvent>(
                 std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
         }},
        {"KVNTallionStartCheckoutEvent",
         "start_checkout",
         [] { return std::make_shared<KVNTallionStartCheckoutEvent>(Dec("19.99"), "USD", 3.7); },
         {{"total_price", KVNNumber(Dec("19990000"))},
          {"currency", Str("USD")},
          {"item_count", KVNNumber(3)}},
         [] {
             // In the full row above, 19.99 becomes 19,990,000 micros and the item count 3.7 is
             // cut to the integer 3.
             return std::make_shared<KVNTallionStartCheckoutEvent>(std::nullopt, std::nullopt,
                                                                   std::nullopt);
         }},
        {"KVNTallionRateEvent",
         "rating",
         [] { return std::make_shared<KVNTallionRateEvent>(4.6, "Doc", "article", "42"); },
         {{"rating", KVNNumber(4)},
          {"content_name", Str("Doc")},
          {"content_type", Str("article")},
          {"content_id", Str("42")}},
         [] {
             // In the full row above, the rating 4.6 is stored as 4: cut, not rounded.
             return std::make_shared<KVNTallionRateEvent>(std::nullopt, std::nullopt, std::nullopt,
                                                          std::nullopt);
         }},
        {"KVNTallionContentViewEvent",
         "content_view",
         [] { return std::make_shared<KVNTallionContentViewEvent>("Doc", "article", "42"); },
         {{"content_name", Str("Doc")},
          {"content_type", Str("article")},
          {"content_id", Str("42")}},
         [] {
             return std::make_shared<KVNTallionContentViewEvent>(std::nullopt, std::nullopt,
                                                                 std::nullopt);
         }},
        {"KVNTallionSearchEvent",
         "search",
         [] { return std::make_shared<KVNTallionSearchEvent>("maps"); },
         {{"query", Str("maps")}},
         [] {
             return std::make_shared<KVNTallionSearchEvent>(std::nullopt);
         }},
    };
    return cases;
}

} // namespace

// Each full event must report its own class name, the shared key "predefined" and its type under
// predefined_type. It must also hold exactly the expected entries in order, with no custom
// attributes and no log output.
TEST_F(PredefinedEventTest, EachTypeFillsItsAttributesInOrder) {
    for (const auto& c : EventCases()) {
        const auto event = c.full();
        EXPECT_STREQ(event->className(), c.className);
        EXPECT_EQ(event->key(), "predefined") << c.className;
        EXPECT_EQ(event->metadata(),
                  (KVNAttributeDictionary{{"predefined_type", std::string(c.type)}}))
            << c.className;
        EXPECT_EQ(event->predefinedAttributes().entries(), c.attributes) << c.className;
        EXPECT_TRUE(event->customAttributes().empty()) << c.className;
    }
    EXPECT_TRUE(lines().empty());
}

// An absent value adds nothing and logs nothing, unlike a wrong-kind custom attribute. The payload
// still has its three top-level keys. A sign-up with only the flag missing keeps method alone.
TEST_F(PredefinedEventTest, AbsentValuesAreLeftOutSilently) {
    for (const auto& c : EventCases()) {
        const auto event = c.empty();
        EXPECT_TRUE(event->predefinedAttributes().empty()) << c.className;
        EXPECT_EQ(event->payloadDictionary().size(), 3u) << c.className;
    }
    const KVNTallionSignUpEvent noFlag("email", std::nullopt);
    EXPECT_EQ(noFlag.predefinedAttributes().entries(), (Entries{{"method", Str("email")}}));
    EXPECT_TRUE(lines().empty());
}

// Scaled to micros, 1e159 would be 1e165, which this test expects to fall outside the decimal
// range. The price is dropped without a message, and the other five attributes stay.
TEST_F(PredefinedEventTest, PriceOutsideTheDecimalRangeIsLeftOut) {
    const KVNTallionPurchaseEvent event(Dec("1e159"), "EUR", true, "x", "y", "z");
    EXPECT_EQ(event.predefinedAttributes().find("item_price"), nullptr);
    EXPECT_EQ(event.predefinedAttributes().size(), 5u);
    EXPECT_TRUE(lines().empty());
}

// serializeSuccess maps any nonzero number to "true" and zero to "false". serializePriceToMicros
// multiplies by 1,000,000 without rounding, so 0.0000001 gives 0.1. serializeNSNumberAsInteger
// cuts toward zero: −3.9 gives −3, 7.5 gives 7 and true gives 1. Each returns nullopt for nullopt.
TEST_F(PredefinedEventTest, SerializersKeepAbsenceAndConvertExactly) {
    using P = KVNTallionPredefinedEvent;
    EXPECT_EQ(P::serializeSuccess(std::nullopt), std::nullopt);
    EXPECT_EQ(P::serializeSuccess(true), "true");
    EXPECT_EQ(P::serializeSuccess(false), "false");
    EXPECT_EQ(P::serializeSuccess(2), "true");
    EXPECT_EQ(P::serializeSuccess(0.0), "false");

    EXPECT_EQ(P::serializePriceToMicros(std::nullopt), std::nullopt);
    EXPECT_EQ(P::serializePriceToMicros(Dec("9.99")), Dec("9990000"));
    EXPECT_EQ(P::serializePriceToMicros(Dec("0.0000001")), Dec("0.1"));

    EXPECT_EQ(P::serializeNSNumberAsInteger(std::nullopt), std::nullopt);
    EXPECT_EQ(P::serializeNSNumberAsInteger(-3.9), KVNNumber(-3));
    EXPECT_EQ(P::serializeNSNumberAsInteger(true), KVNNumber(1));
    EXPECT_EQ(P::serializeNSNumberAsInteger(KVNNumber(Dec("7.5"))), KVNNumber(7));
}

// addPredefinedNumber keeps only numbers. addPredefinedString keeps strings and turns numbers into
// their text, so 2.5 becomes "2.5" and true becomes "1". Null values, containers and absent values
// are dropped, and unlike addAttribute, no refusal here logs anything.
TEST_F(PredefinedEventTest, AddersAcceptOnlyTheirKinds) {
    struct Case {
        const char* name;
        std::function<void(ProbeEvent&)> fill;
        Entries attributes;
    };
    const Case cases[] = {
        {"number as number",
         [](ProbeEvent& e) { e.addPredefinedNumber(KVNObject(5), "n"); },
         {{"n", KVNNumber(5)}}},
        {"string refused as number",
         [](ProbeEvent& e) { e.addPredefinedNumber(KVNObject("5"), "n"); },
         {}},
        {"array refused as number",
         [](ProbeEvent& e) { e.addPredefinedNumber(KVNObject(KVNArray{1}), "n"); },
         {}},
        {"absent number", [](ProbeEvent& e) { e.addPredefinedNumber(std::nullopt, "n"); }, {}},
        {"string as string",
         [](ProbeEvent& e) { e.addPredefinedString(KVNObject("s"), "s"); },
         {{"s", Str("s")}}},
        {"number as its string value",
         [](ProbeEvent& e) { e.addPredefinedString(KVNObject(2.5), "s"); },
         {{"s", Str("2.5")}}},
        {"boolean as its string value",
         [](ProbeEvent& e) { e.addPredefinedString(KVNObject(true), "s"); },
         {{"s", Str("1")}}},
        {"null refused as string",
         [](ProbeEvent& e) { e.addPredefinedString(KVNObject(KVNNull{}), "s"); },
         {}},
        {"dictionary refused as string",
         [](ProbeEvent& e) { e.addPredefinedString(KVNObject(KVNDictionary{}), "s"); },
         {}},
        {"absent string", [](ProbeEvent& e) { e.addPredefinedString(std::nullopt, "s"); }, {}},
    };
    for (const auto& c : cases) {
        // Each row builds its own ProbeEvent, so entries from earlier rows never mix in.
        const ProbeEvent event(c.fill);
        EXPECT_EQ(event.predefinedAttributes().entries(), c.attributes) << c.name;
    }
    EXPECT_TRUE(lines().empty());
}

// The 140-character query is cut to 100 with one message; the valid custom attribute adds no
// further line.
TEST_F(PredefinedEventTest, PredefinedStringsAreTruncatedLikeCustomOnes) {
    const KVNTallionSearchEvent event(std::string(140, 'q'), {{"k", "v"}});
    EXPECT_EQ(*event.predefinedAttributes().stringForKey("query"), std::string(100, 'q'));
    EXPECT_EQ(lines(), Lines{kTruncating});
}

// Only price and currency are given, so the other four values are absent. The description prints
// currency before item_price, while the JSON keeps the order the constructor added them, price
// first. In both, the custom attributes follow.
TEST_F(PredefinedEventTest, DescriptionAndPayload) {
    const KVNTallionPurchaseEvent event(Dec("9.99"), "EUR", std::nullopt, std::nullopt,
                                        std::nullopt, std::nullopt, {{"via", "store"}});
    EXPECT_EQ(event.description(),
              "KVNTallionPurchaseEvent { {\n    currency = EUR;\n    item_price = 9990000;\n} "
              "customAttributes={\n    via = store;\n}}");
    EXPECT_EQ(KVNJSONEncode(event.payloadDictionary()),
              R"({"predefined_type":"purchase","predefined_attributes":{"item_price":9990000,)"
              R"("currency":"EUR"},"custom_attributes":{"via":"store"}})");
}
