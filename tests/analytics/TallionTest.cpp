/*
 * Tests the Tallion facade. With no controller, events are still validated and log their messages
 * but are not recorded; with a FakeRecorder installed, each successful call arrives as one
 * recorded event. instanceStartWithBetaToken asks the controller factory at most once per
 * instance, and the new recorder is told it was installed and then launched. The shared controller
 * and the factory are process-wide, so TearDown clears both before the base removes the log sink.
 */
#include "analytics/Tallion.h"
#include "FakeRecorder.h"
#include "LogCapture.h"

#include <cstdlib>

using namespace analytics;
using analytics_test::FakeRecorder;
using analytics_test::ValueTypeMessage;
using Lines = std::vector<std::string>;

namespace {

class TallionTest : public analytics_test::LogCaptureTest {
protected:
    void TearDown() override {
        Tallion::sharedInstance()->setAnalyticsController(nullptr);
        Tallion::setControllerFactory(nullptr);
        LogCaptureTest::TearDown();
    }

    // Installs a fresh recorder on the shared instance; TearDown takes it off again.
    std::shared_ptr<FakeRecorder> installFake() {
        auto fake = std::make_shared<FakeRecorder>();
        Tallion::sharedInstance()->setAnalyticsController(fake);
        return fake;
    }
};

// Calls each of the twelve predefined log functions once, in the order the second test expects
// their types.
void LogEveryPredefinedEvent() {
    const auto price = KVNDecimal::FromString("2.50");
    Tallion::logInviteWithMethod("email");
    Tallion::logSignUpWithMethod("email", true);
    Tallion::logLoginWithMethod("email", false);
    Tallion::logShareWithMethod("sms", "Doc", "article", "42");
    Tallion::logPurchaseWithPrice(price, "EUR", true, "Sword", "weapon", "sku-1");
    Tallion::logLevelStart("1-1");
    Tallion::logLevelEnd("1-1", 10, true);
    Tallion::logAddToCartWithPrice(price, "EUR", "Shield", "armor", "sku-2");
    Tallion::logStartCheckoutWithPrice(price, "EUR", 2);
    Tallion::logRating(5, "Doc", "article", "42");
    Tallion::logContentViewWithName("Doc", "article", "42");
    Tallion::logSearchWithQuery("maps");
}

} // namespace

// Validation runs even without a controller, so bad values still log their type messages. Valid
// events, predefined ones and a crash date log nothing.
TEST_F(TallionTest, WithoutControllerEventsAreValidatedThenDropped) {
    ASSERT_EQ(Tallion::sharedInstance()->analyticsController(), nullptr);
    Tallion::logCustomEventWithName("ProcessDSYM", {{"Started", "YES"}});
    EXPECT_TRUE(lines().empty());
    Tallion::logCustomEventWithName("ProcessDSYM", {{"Started", KVNArray{"YES"}}});
    EXPECT_EQ(takeLines(), Lines{ValueTypeMessage("Started:(\n    YES\n)")});
    Tallion::logSearchWithQuery("q", {{"k", KVNNull{}}});
    EXPECT_EQ(takeLines(), Lines{ValueTypeMessage("k:<null>")});
    LogEveryPredefinedEvent();
    Tallion::logPreviousSessionCrashedOnDate(std::chrono::system_clock::now());
    EXPECT_TRUE(lines().empty());
}

TEST_F(TallionTest, EventsReachTheControllerWhenThereIsOne) {
    const auto fake = installFake();
    Tallion::logCustomEventWithName("CSYMGeneration", {{"Succeeded", "NO"}});
    // A missing name builds no event, so only one custom event reaches the fake.
    Tallion::logCustomEventWithName(std::nullopt, {{"Succeeded", "NO"}});
    ASSERT_EQ(fake->custom.size(), 1u);
    EXPECT_EQ(*fake->custom[0]->metadata().stringForKey("custom_type"), "CSYMGeneration");
    EXPECT_EQ(*fake->custom[0]->customAttributes().stringForKey("Succeeded"), "NO");

    LogEveryPredefinedEvent();
    std::vector<std::string> types;
    for (const auto& event : fake->predefined) {
        types.push_back(*event->metadata().stringForKey("predefined_type"));
    }
    EXPECT_EQ(types,
              (std::vector<std::string>{"invite", "sign_up", "login", "share", "purchase",
                                        "level_start", "level_end", "add_to_cart", "start_checkout",
                                        "rating", "content_view", "search"}));
    // The facade takes item type before item id; each still lands under its own key.
    const auto& purchase = fake->predefined[4]->predefinedAttributes();
    EXPECT_EQ(*purchase.stringForKey("item_type"), "weapon");
    EXPECT_EQ(*purchase.stringForKey("item_id"), "sku-1");
    // The price 2.50 becomes 2.50 × 1,000,000 = 2,500,000 micros.
    EXPECT_EQ(*purchase.numberForKey("item_price"), KVNNumber(*KVNDecimal::FromString("2500000")));

    // A null event is ignored, so the count stays at the twelve from LogEveryPredefinedEvent.
    Tallion::logPredefinedEvent(nullptr);
    EXPECT_EQ(fake->predefined.size(), 12u);
    const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1'500'000'000));
    Tallion::logPreviousSessionCrashedOnDate(when);
    EXPECT_EQ(fake->crashDates,
              (std::vector<std::optional<std::chrono::system_clock::time_point>>{when}));
}

// The factory gets the analytics root and the first token. The second and third starts neither
// call it again nor replace the controller.
TEST_F(TallionTest, StartMakesTheControllerOnceAndAnnouncesInstallThenLaunch) {
    std::vector<std::pair<std::string, std::optional<std::string>>> made;
    std::shared_ptr<FakeRecorder> fake;
    Tallion::setControllerFactory(
        [&](const std::string& root, const std::optional<std::string>& token) {
            made.emplace_back(root, token);
            fake = std::make_shared<FakeRecorder>();
            return fake;
        });
    Tallion facade;
    facade.instanceStartWithBetaToken("2:token");
    facade.instanceStartWithBetaToken("2:other");
    facade.instanceStartWithBetaToken(std::nullopt);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].first, Tallion::analyticsRootDirectory());
    EXPECT_EQ(made[0].second, "2:token");
    EXPECT_EQ(facade.analyticsController(), fake);
    EXPECT_EQ(fake->calls, (std::vector<std::string>{"installed", "launched"}));
}

// Without a factory, start makes no controller; with a factory that returns null, the instance
// also stays without one. A second start on the first instance does not call the factory, so calls
// rises only when a new instance or the shared one starts.
TEST_F(TallionTest, StartWithoutASupportedControllerCreatesNothingAndIsNotRetried) {
    Tallion unsupported;
    unsupported.instanceStartWithBetaToken(std::nullopt);
    EXPECT_EQ(unsupported.analyticsController(), nullptr);

    int calls = 0;
    Tallion::setControllerFactory([&](const std::string&, const std::optional<std::string>&) {
        ++calls;
        return std::shared_ptr<KVNAnalyticsEventRecorder>();
    });
    Tallion refused;
    refused.instanceStartWithBetaToken(std::nullopt);
    EXPECT_EQ(refused.analyticsController(), nullptr);
    unsupported.instanceStartWithBetaToken(std::nullopt);
    EXPECT_EQ(calls, 1) << "the first instance already had its one start";

    // The lazy start of the process-wide facade goes the same way.
    Tallion::initializeIfNeeded();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(Tallion::sharedInstance()->analyticsController(), nullptr);
}

TEST_F(TallionTest, RootDirectoryAndKitIdentity) {
    // Saves the variable, points it at a fixed path, reads the root, then restores or unsets it,
    // so the environment ends as it began. The root is that cache path plus a fixed suffix.
    const char* previous = std::getenv("XDG_CACHE_HOME");
    const std::string saved = previous ? previous : "";
    setenv("XDG_CACHE_HOME", "/tmp/caches-for-test", 1);
    const std::string root = Tallion::analyticsRootDirectory();
    previous ? setenv("XDG_CACHE_HOME", saved.c_str(), 1) : unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(root, "/tmp/caches-for-test/com.korvane.data/analytics_tests/analytics");

    EXPECT_EQ(Tallion::bundleIdentifier(), "com.hollin.tallion.mac");
    EXPECT_EQ(Tallion::kitDisplayVersion(), "1.0.1");
    EXPECT_EQ(Tallion::kitBuildVersion(), "4");
    // sharedInstance returns the same object on every call.
    EXPECT_EQ(Tallion::sharedInstance(), Tallion::sharedInstance());
}
