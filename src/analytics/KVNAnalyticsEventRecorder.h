#pragma once

#include <chrono>
#include <memory>
#include <optional>

namespace analytics {

class KVNTallionCustomEvent;
class KVNTallionPredefinedEvent;

// What the facade hands its events to: the part of the analytics controller that Tallion calls.
// The controller that stores and transmits events implements it; without one, events are
// dropped after validation.
class KVNAnalyticsEventRecorder {
public:
    virtual ~KVNAnalyticsEventRecorder() = default;

    virtual void logCustomEvent(const std::shared_ptr<const KVNTallionCustomEvent>& event) = 0;
    virtual void
    logPredefinedEvent(const std::shared_ptr<const KVNTallionPredefinedEvent>& event) = 0;
    virtual void logPreviousSessionCrashedOnDate(
        const std::optional<std::chrono::system_clock::time_point>& date) = 0;
    virtual void logAppInstalled() = 0;
    virtual void logAppLaunched() = 0;
};

} // namespace analytics
