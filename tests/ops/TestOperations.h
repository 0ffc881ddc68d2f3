#pragma once

#include "ops/PLRAsyncOperation.h"
#include "platform/Dispatch.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

namespace opstest {

// Guards against hangs only: a test that would deadlock fails instead of blocking the suite.
inline constexpr auto kHangGuard = std::chrono::seconds(60);

// A flag other threads can raise and tests can wait for.
class Signal {
public:
    void raise() {
        std::lock_guard<std::mutex> guard(mutex_);
        raised_ = true;
        changed_.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kHangGuard, [this] { return raised_; });
    }
    bool raised() {
        std::lock_guard<std::mutex> guard(mutex_);
        return raised_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool raised_ = false;
};

// Waits until `count` arrivals, then lets them all go together.
class Gate {
public:
    explicit Gate(int count) : remaining_(count) {}
    bool arriveAndWait() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (--remaining_ <= 0) {
            open_.notify_all();
            return true;
        }
        return open_.wait_for(lock, kHangGuard, [this] { return remaining_ <= 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable open_;
    int remaining_;
};

// An asynchronous operation whose work is finished by the test (or by a task its main schedules),
// the way pipeline operations finish when their child work reports back.
class ManualOperation : public PLRAsyncOperation {
public:
    // Runs inside main(); may finish the operation or hand the work to another thread.
    std::function<void(ManualOperation&)> onMain;

    void main() override {
        mainCalls_.fetch_add(1);
        started.raise();
        if (onMain) {
            onMain(*this);
        }
    }

    void finishWithError(const platform::ErrorPtr& error) {
        if (auto completion = asyncCompletion()) {
            completion(error);
        }
        markDone();
    }

    // Finishes on the global queue, as work that reports back from another thread does.
    void finishLaterWithError(platform::ErrorPtr error) {
        auto self = std::static_pointer_cast<ManualOperation>(shared_from_this());
        platform::DispatchQueue::Global()->async([self, error] { self->finishWithError(error); });
    }

    int mainCalls() const { return mainCalls_.load(); }

    Signal started;

private:
    std::atomic<int> mainCalls_{0};
};

// Records change notifications as "will:key" / "did:key".
class NotificationRecorder {
public:
    void attach(ops::Operation& operation) {
        operation.addObserver(
            [this](ops::Operation&, const std::string& key, ops::ChangePhase phase) {
                std::lock_guard<std::mutex> guard(mutex_);
                events_.push_back((phase == ops::ChangePhase::Will ? "will:" : "did:") + key);
            });
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> guard(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> events_;
};

} // namespace opstest
