#pragma once

#include "ops/Operation.h"
#include "ops/RecursiveLock.h"
#include "platform/Error.h"

#include <functional>
#include <mutex>

inline constexpr const char* PLRAsyncOperationLockName = "com.korvane.async-operation-lock";

// Base of the pipeline's operations. start() marks the operation executing and calls main(), which
// may return long before the work is done. The subclass ends its work by calling asyncCompletion
// (when set) with the outcome and then markDone(). The base never calls asyncCompletion itself; an
// operation cancelled before it starts is marked done at start() and its handler is never called.
class PLRAsyncOperation : public ops::Operation {
public:
    using Completion = std::function<void(platform::ErrorPtr)>;

    PLRAsyncOperation();

    bool isConcurrent() const override { return true; }
    bool isAsynchronous() const override { return true; }
    bool isExecuting() const override;
    bool isFinished() const override;
    void start() override;

    Completion asyncCompletion() const;
    void setAsyncCompletion(Completion completion);

    ops::RecursiveLock& lock() const { return lock_; }
    // Runs the block while holding the operation's lock.
    void lock(const std::function<void()>& block) const;

    // Sends the will-change notification for the key, runs the block, then the did-change one.
    void changeValueForKey(const std::string& key, const std::function<void()>& block);

    // If cancelled, marks the operation done and answers true.
    bool checkForCancellation();

    void markStarted();
    // Clears executing, then sets finished, each change wrapped in its notifications.
    void markDone();

protected:
    // The same changes without taking the lock.
    void unlockedMarkStarted();
    void unlockedMarkComplete();
    void unlockedMarkFinished();

private:
    mutable ops::RecursiveLock lock_{PLRAsyncOperationLockName};
    bool internalExecuting_ = false;
    bool internalFinished_ = false;

    mutable std::mutex completionMutex_;
    Completion asyncCompletion_;
};
