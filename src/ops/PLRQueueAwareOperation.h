#pragma once

#include "ops/OperationQueue.h"

#include <memory>

// Adopted by operations that put follow-up operations on a queue they are given.
class PLRQueueAwareOperation {
public:
    virtual ~PLRQueueAwareOperation() = default;

    virtual std::shared_ptr<ops::OperationQueue> operationQueue() const = 0;
    virtual void setOperationQueue(std::shared_ptr<ops::OperationQueue> queue) = 0;
};
