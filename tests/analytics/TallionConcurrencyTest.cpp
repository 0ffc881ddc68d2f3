/*
 * Four threads log custom and purchase events through the Tallion facade while a fifth switches
 * the shared controller between a FakeRecorder and none 200 times, ending on the fake. Each custom
 * event carries one null value, so the atomic counter in the log sink must reach exactly 4 × 200 =
 * 800. Events logged while no controller is set are dropped, so the fake holds at most 800 custom
 * events. Each of those keeps its two valid attributes, and each purchase price must be 0.99 ×
 * 1,000,000 = 990,000 micros.
 */
#include "FakeRecorder.h"
#include "analytics/Tallion.h"
#include "platform/Log.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace analytics;

// The pipeline logs from operation-queue threads while, in a started kit, the controller may be
// set; every event must be built whole and reach at most the controller that was current.
TEST(TallionConcurrency, EventsFromManyThreadsWhileTheControllerChanges) {
    std::atomic<int> messages{0};
    // The sink only counts, using an atomic increment, so every thread can call it without a lock.
    platform::SetLogSinkForTesting([&](const std::string&) { ++messages; });
    auto fake = std::make_shared<analytics_test::FakeRecorder>();
    constexpr int kThreads = 4;
    constexpr int kEvents = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kEvents; ++i) {
                Tallion::logCustomEventWithName(
                    "ProcessDSYM", {{"Started", "YES"}, {"thread", t}, {"bad", KVNNull{}}});
                Tallion::logPurchaseWithPrice(KVNDecimal::FromString("0.99"), "EUR", true, "a", "b",
                                              "c");
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < kEvents; ++i) {
            // Even-numbered passes install the fake and odd ones clear it.
            Tallion::sharedInstance()->setAnalyticsController(i % 2 ? nullptr : fake);
        }
        Tallion::sharedInstance()->setAnalyticsController(fake);
    });
    for (auto& thread : threads) {
        thread.join();
    }
    // The controller and sink are cleared after every thread has joined and before the checks, so
    // later tests start without them.
    Tallion::sharedInstance()->setAnalyticsController(nullptr);
    platform::SetLogSinkForTesting(nullptr);

    EXPECT_EQ(messages.load(), kThreads * kEvents) << "one rejected attribute per custom event";
    EXPECT_LE(fake->custom.size(), static_cast<std::size_t>(kThreads * kEvents));
    for (const auto& event : fake->custom) {
        EXPECT_EQ(event->customAttributes().size(), 2u);
    }
    for (const auto& event : fake->predefined) {
        EXPECT_EQ(*event->predefinedAttributes().numberForKey("item_price"),
                  KVNNumber(*KVNDecimal::FromString("990000")));
    }
}
