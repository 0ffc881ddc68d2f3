/*
 * Turns analytics custom events into text lines that tests can compare, by installing an EventLog
 * as the shared Tallion analytics controller. CapturedEvents installs its log on construction and
 * sets the controller to null on destruction, so nested captures would leave none installed once
 * the inner one ends. Other event kinds are accepted and dropped.
 */
#pragma once

#include "analytics/KVNAnalyticsEventRecorder.h"
#include "analytics/KVNTallionConstants.h"
#include "analytics/KVNTallionEvent.h"
#include "analytics/Tallion.h"

#include <mutex>
#include <string>
#include <vector>

namespace pipelinetest {

// Captures custom events as "Name: key=value" lines.
class EventLog : public analytics::KVNAnalyticsEventRecorder {
public:
    void
    logCustomEvent(const std::shared_ptr<const analytics::KVNTallionCustomEvent>& event) override {
        std::string line;
        // Without a type name the line starts directly with the attributes, each preceded by a
        // space.
        if (const auto* name = event->metadata().stringForKey(
                analytics::KVNTallionCustomEventTypeJSONPayloadKey)) {
            line = *name + ":";
        }
        for (const auto& [key, value] : event->customAttributes()) {
            // Non-string attribute values are written as ?; an event named ProcessDSYM whose
            // Started attribute is the string YES becomes "ProcessDSYM: Started=YES".
            const auto* text = std::get_if<std::string>(&value);
            line += " " + key + "=" + (text ? *text : std::string("?"));
        }
        // The lock covers only the append, since the line is built from the event alone and events
        // may arrive from queue threads.
        std::lock_guard<std::mutex> guard(mutex_);
        lines_.push_back(line);
    }
    void logPredefinedEvent(
        const std::shared_ptr<const analytics::KVNTallionPredefinedEvent>&) override {}
    void logPreviousSessionCrashedOnDate(
        const std::optional<std::chrono::system_clock::time_point>&) override {}
    void logAppInstalled() override {}
    void logAppLaunched() override {}

    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_;
    }

private:
    // Mutable so the const lines() can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Installs an event log for the lifetime of the object.
class CapturedEvents {
public:
    CapturedEvents() : log_(std::make_shared<EventLog>()) {
        analytics::Tallion::sharedInstance()->setAnalyticsController(log_);
    }
    ~CapturedEvents() { analytics::Tallion::sharedInstance()->setAnalyticsController(nullptr); }
    std::vector<std::string> lines() const { return log_->lines(); }

private:
    std::shared_ptr<EventLog> log_;
};

} // namespace pipelinetest
