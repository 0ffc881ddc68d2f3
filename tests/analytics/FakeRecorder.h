/*
 * Records each call from the analytics facade under one mutex. The argument goes into the vector
 * for its kind, and a tag goes into calls. Tests can therefore check both the arguments and the
 * order of calls across kinds.
 */
#pragma once

#include "analytics/KVNAnalyticsEventRecorder.h"
#include "analytics/KVNTallionPredefinedEvent.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace analytics_test {

// Stands in for the analytics controller and remembers what the facade handed it.
class FakeRecorder : public analytics::KVNAnalyticsEventRecorder {
public:
    void
    logCustomEvent(const std::shared_ptr<const analytics::KVNTallionCustomEvent>& event) override {
        std::lock_guard<std::mutex> guard(mutex_);
        custom.push_back(event);
        calls.push_back("custom");
    }
    void logPredefinedEvent(
        const std::shared_ptr<const analytics::KVNTallionPredefinedEvent>& event) override {
        std::lock_guard<std::mutex> guard(mutex_);
        predefined.push_back(event);
        calls.push_back("predefined");
    }
    void logPreviousSessionCrashedOnDate(
        const std::optional<std::chrono::system_clock::time_point>& date) override {
        std::lock_guard<std::mutex> guard(mutex_);
        crashDates.push_back(date);
        calls.push_back("crashed");
    }
    // Installs and launches carry no argument, so only their tag in calls records them.
    void logAppInstalled() override {
        std::lock_guard<std::mutex> guard(mutex_);
        calls.push_back("installed");
    }
    void logAppLaunched() override {
        std::lock_guard<std::mutex> guard(mutex_);
        calls.push_back("launched");
    }

    // These are public so tests can inspect them, and they are read without the mutex; a test
    // reads them only once the calls it waits for have returned.
    std::vector<std::shared_ptr<const analytics::KVNTallionCustomEvent>> custom;
    std::vector<std::shared_ptr<const analytics::KVNTallionPredefinedEvent>> predefined;
    std::vector<std::optional<std::chrono::system_clock::time_point>> crashDates;
    std::vector<std::string> calls;

private:
    std::mutex mutex_;
};

} // namespace analytics_test
