/*
 * Counts member completions on a private serial queue and completes the compound once the total
 * reaches the member count. main() wraps each member's handler with a counting step, gives
 * queue-aware members the compound's queue and enqueues every member there. Each wrapped handler
 * records a success or an error, runs the member's own handler, then tries to complete. Only the
 * call whose counts reach the member count gets through.
 */
#include "ops/PLRCompoundOperation.h"

#include "ops/PLRQueueAwareOperation.h"

PLRCompoundOperation::PLRCompoundOperation()
    : compoundQueue_(ops::OperationQueue::Create()),
      countingQueue_(
          platform::DispatchQueue::CreateSerial(PLRCompoundOperationCountingQueueLabel)) {}

void PLRCompoundOperation::setOperations(
    std::vector<std::shared_ptr<PLRAsyncOperation>> operations) {
    operations_ = std::move(operations);
}

void PLRCompoundOperation::main() {
    if (operations_.empty()) {
        // No member will ever report back: complete now (zero of zero counted).
        attemptCompoundCompletionWithCompletedOperations(CompletionCounts{});
        return;
    }
    for (const auto& operation : operations_) {
        addCompoundCompletionCheckToOriginalCompletion(operation->asyncCompletion(), operation);
        // Queue-aware members get the compound's queue, so any follow-up work they queue runs on
        // the same queue as the other members.
        if (auto* queueAware = dynamic_cast<PLRQueueAwareOperation*>(operation.get())) {
            queueAware->setOperationQueue(compoundQueue_);
        }
        compoundQueue_->addOperation(operation);
    }
}

PLRCompoundOperation::CompletionCounts PLRCompoundOperation::completionCounts() const {
    CompletionCounts counts;
    countingQueue_->sync([&] { counts = {completedOperations_, errors_.size()}; });
    return counts;
}

void PLRCompoundOperation::addCompoundCompletionCheckToOriginalCompletion(
    Completion originalCompletion, const std::shared_ptr<PLRAsyncOperation>& operation) {
    // The queue owns the compound while it executes; the handler must not keep it alive.
    std::weak_ptr<PLRCompoundOperation> weakSelf =
        std::static_pointer_cast<PLRCompoundOperation>(shared_from_this());
    operation->setAsyncCompletion(
        [weakSelf, originalCompletion = std::move(originalCompletion)](platform::ErrorPtr error) {
            // If the compound is gone, the count and the completion attempt are skipped, but the
            // member's own handler still runs.
            auto self = weakSelf.lock();
            CompletionCounts counts;
            if (self) {
                counts = self->updateCompletionCountsWithError(error);
            }
            if (originalCompletion) {
                originalCompletion(error);
            }
            if (self) {
                self->attemptCompoundCompletionWithCompletedOperations(counts);
            }
        });
}

PLRCompoundOperation::CompletionCounts
PLRCompoundOperation::updateCompletionCountsWithError(const platform::ErrorPtr& error) {
    CompletionCounts counts;
    countingQueue_->sync([&] {
        if (error) {
            errors_.push_back(error);
        } else {
            ++completedOperations_;
        }
        // Both taken together, so exactly one member sees the final total.
        counts = {completedOperations_, errors_.size()};
    });
    return counts;
}

void PLRCompoundOperation::attemptCompoundCompletionWithCompletedOperations(
    const CompletionCounts& counts) {
    // Example with three members reporting success, success, failure: the calls see (1,0), (2,0)
    // and (2,1). Only the last sums to 3, so only that call builds the error and completes.
    if (counts.completedOperations + counts.failedOperations != operations_.size()) {
        return;
    }
    std::vector<platform::ErrorPtr> errors;
    countingQueue_->sync([&] { errors = errors_; });
    if (auto completion = asyncCompletion()) {
        platform::ErrorPtr error;
        if (!errors.empty()) {
            error = platform::Error::Make(
                PLRCompoundOperationErrorDomain, PLRCompoundOperationErrorCode,
                {{PLRCompoundOperationErrorUserInfoKeyUnderlyingErrors, std::move(errors)}});
        }
        completion(error);
    }
    // Runs whether or not a completion is set, and after it, so the compound is marked finished
    // only once its handler has returned.
    markDone();
}
