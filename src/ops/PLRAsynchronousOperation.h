#pragma once

#include "ops/Operation.h"

#include <atomic>

// A simpler asynchronous base: start() runs main() on the global dispatch queue, and the subclass
// calls finish() when its work is done. No completion handler and no cancellation test; subclasses
// report through their own delegates.
class PLRAsynchronousOperation : public ops::Operation {
public:
    bool isConcurrent() const override { return true; }
    bool isExecuting() const override { return executing_.load(); }
    bool isFinished() const override { return finished_.load(); }
    void start() override;
    // Abstract: subclasses must override it.
    void main() override;
    void finish();

private:
    std::atomic<bool> executing_{false};
    std::atomic<bool> finished_{false};
};
