/*
 * Test fixture that routes the process log into a list for each test, plus the exact message texts
 * and a repeat helper that the attribute tests compare against.
 */
#pragma once

#include "platform/Log.h"

#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

namespace analytics_test {

// Collects the process log's messages for the length of a test.
class LogCaptureTest : public testing::Test {
protected:
    // The sink runs on whichever thread logs, so each append takes the mutex. It captures this, so
    // it must be removed before the fixture is destroyed, which TearDown does.
    void SetUp() override {
        platform::SetLogSinkForTesting([this](const std::string& message) {
            std::lock_guard<std::mutex> guard(mutex_);
            lines_.push_back(message);
        });
    }
    void TearDown() override { platform::SetLogSinkForTesting(nullptr); }

    // Returns a copy and leaves the capture as it is; takeLines returns the list and leaves it
    // empty, letting a loop check each case on its own.
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_;
    }
    std::vector<std::string> takeLines() {
        std::lock_guard<std::mutex> guard(mutex_);
        return std::exchange(lines_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

inline const std::string kTooMany =
    "[Korvane:Tallion] Maximum number of Event attributes exceeded. Ignoring attribute";
inline const std::string kTruncating =
    "[Korvane:Tallion] Maximum length for an Event attributes exceeded. Truncating to 100 "
    "characters.";
// The entry text is key, colon, value as the validator prints them, so a number key 7 with value v
// gives "7:v".
inline std::string KeyTypeMessage(const std::string& entry) {
    return "[Korvane:Tallion] Event attribute keys must be of type NSString. Ignoring entry " +
           entry;
}
inline std::string ValueTypeMessage(const std::string& entry) {
    return "[Korvane:Tallion] Event attribute values must be of type NSString or NSNumber. "
           "Ignoring entry " +
           entry;
}

// n copies of a UTF-8 text.
inline std::string Repeat(const std::string& text, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += text;
    }
    return out;
}

} // namespace analytics_test
