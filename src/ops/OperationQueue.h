#pragma once

#include "ops/Operation.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ops {

// Runs operations on threads of the shared dispatch pool. An operation starts once it is ready
// (its dependencies finished, or it was cancelled) and a slot is free; it holds its slot until it
// reports isFinished, so an asynchronous operation keeps its slot while its work is outstanding.
// Ready operations start in the order they were added.
//
// The queue owns each operation from addOperation until the operation has finished. Destroying the
// queue object does not abandon them: operations already added still run to completion.
class OperationQueue {
public:
    // No limit set: the queue starts every ready operation at once.
    static constexpr int kDefaultMaxConcurrentOperationCount = -1;

    OperationQueue();
    explicit OperationQueue(std::string name);
    ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    static std::shared_ptr<OperationQueue> Create(std::string name = {});

    std::string name() const;
    void setName(std::string name);

    int maxConcurrentOperationCount() const;
    // 1 makes the queue serial; kDefaultMaxConcurrentOperationCount (or any value below 1) lifts
    // the limit.
    void setMaxConcurrentOperationCount(int count);

    // Adding an operation that is already in a queue, or that has finished, is a programming error.
    void addOperation(const OperationPtr& operation);
    // With waitUntilFinished, blocks the caller until every one of them has finished.
    void addOperations(const std::vector<OperationPtr>& operations, bool waitUntilFinished);
    void addOperationWithBlock(std::function<void()> block);

    void waitUntilAllOperationsAreFinished();
    void cancelAllOperations();

    // Operations added and not yet finished.
    std::size_t operationCount() const;
    std::vector<OperationPtr> operations() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace ops
