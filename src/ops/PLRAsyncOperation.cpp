/*
 * Keeps the executing and finished flags behind the recursive lock, and changes them only inside
 * will-change and did-change notifications so that the observing queue sees each step. start()
 * either finishes a cancelled operation at once or marks it executing and hands over to main().
 * The subclass later calls markDone(). The completion handler sits behind its own mutex, apart
 * from the flag lock.
 */
#include "ops/PLRAsyncOperation.h"

PLRAsyncOperation::PLRAsyncOperation() = default;

bool PLRAsyncOperation::isExecuting() const {
    std::lock_guard<ops::RecursiveLock> guard(lock_);
    return internalExecuting_;
}

bool PLRAsyncOperation::isFinished() const {
    std::lock_guard<ops::RecursiveLock> guard(lock_);
    return internalFinished_;
}

void PLRAsyncOperation::start() {
    // Holds a strong reference for the whole call, so main() and the notifications it triggers
    // never run on an operation that its last owner has just released.
    auto keepAlive = weak_from_this().lock();
    if (checkForCancellation()) {
        return;
    }
    markStarted();
    main();
}

PLRAsyncOperation::Completion PLRAsyncOperation::asyncCompletion() const {
    std::lock_guard<std::mutex> guard(completionMutex_);
    return asyncCompletion_;
}

void PLRAsyncOperation::setAsyncCompletion(Completion completion) {
    // Declared before the guard so the replaced handler is destroyed after the mutex is released,
    // which keeps whatever its captures tear down outside the lock.
    Completion previous;
    std::lock_guard<std::mutex> guard(completionMutex_);
    previous = std::move(asyncCompletion_);
    asyncCompletion_ = std::move(completion);
}

void PLRAsyncOperation::lock(const std::function<void()>& block) const {
    std::lock_guard<ops::RecursiveLock> guard(lock_);
    block();
}

void PLRAsyncOperation::changeValueForKey(const std::string& key,
                                          const std::function<void()>& block) {
    willChangeValueForKey(key);
    block();
    didChangeValueForKey(key);
}

bool PLRAsyncOperation::checkForCancellation() {
    if (!isCancelled()) {
        return false;
    }
    markDone();
    return true;
}

void PLRAsyncOperation::markStarted() {
    lock([this] { unlockedMarkStarted(); });
}

void PLRAsyncOperation::markDone() {
    // Observers (the queue) may let go of the operation when it finishes; it must outlive the lock.
    auto keepAlive = weak_from_this().lock();
    // Both flags change under one hold of the lock, so no reader taking the lock sees executing
    // cleared while finished is still unset.
    lock([this] {
        unlockedMarkComplete();
        unlockedMarkFinished();
    });
}

void PLRAsyncOperation::unlockedMarkStarted() {
    changeValueForKey(ops::kIsExecutingKey, [this] { internalExecuting_ = true; });
}

void PLRAsyncOperation::unlockedMarkComplete() {
    changeValueForKey(ops::kIsExecutingKey, [this] { internalExecuting_ = false; });
}

void PLRAsyncOperation::unlockedMarkFinished() {
    changeValueForKey(ops::kIsFinishedKey, [this] { internalFinished_ = true; });
}
