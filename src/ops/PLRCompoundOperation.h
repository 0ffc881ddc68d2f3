#pragma once

#include "ops/OperationQueue.h"
#include "ops/PLRAsyncOperation.h"
#include "platform/Dispatch.h"

#include <cstddef>
#include <memory>
#include <vector>

inline constexpr const char* PLRCompoundOperationCountingQueueLabel =
    "com.hollin.PLRCompoundOperation.dispatch-queue.counting-queue";
inline constexpr const char* PLRCompoundOperationErrorDomain =
    "com.hollin.PLRCompoundOperation.error";
inline constexpr std::int64_t PLRCompoundOperationErrorCode = 0;
// Holds the member errors (std::vector<platform::ErrorPtr>) in the order they were counted.
inline constexpr const char* PLRCompoundOperationErrorUserInfoKeyUnderlyingErrors =
    "com.hollin.PLRCompoundOperation.error.user-info-key.underlying-errors";

// Runs its members on its own queue and completes once, when every member has completed: with no
// error when all succeeded, else with one compound error listing every member error. A member
// failure never stops the others. Each member's own handler still runs, after its completion was
// counted and before the compound's completion is tried. A compound without members completes at
// once with no error.
class PLRCompoundOperation : public PLRAsyncOperation {
public:
    PLRCompoundOperation();

    const std::vector<std::shared_ptr<PLRAsyncOperation>>& operations() const {
        return operations_;
    }
    // Set the members before the compound is enqueued.
    void setOperations(std::vector<std::shared_ptr<PLRAsyncOperation>> operations);

    const std::shared_ptr<ops::OperationQueue>& compoundQueue() const { return compoundQueue_; }

    void main() override;

    // Both counters, read together on the counting queue.
    struct CompletionCounts {
        std::size_t completedOperations = 0;
        std::size_t failedOperations = 0;
    };
    CompletionCounts completionCounts() const;

protected:
    void addCompoundCompletionCheckToOriginalCompletion(
        Completion originalCompletion, const std::shared_ptr<PLRAsyncOperation>& operation);
    CompletionCounts updateCompletionCountsWithError(const platform::ErrorPtr& error);
    void attemptCompoundCompletionWithCompletedOperations(const CompletionCounts& counts);

private:
    std::vector<std::shared_ptr<PLRAsyncOperation>> operations_;
    std::shared_ptr<ops::OperationQueue> compoundQueue_;
    std::shared_ptr<platform::DispatchQueue> countingQueue_;
    // Changed and read only on the counting queue.
    std::size_t completedOperations_ = 0;
    std::vector<platform::ErrorPtr> errors_;
};
