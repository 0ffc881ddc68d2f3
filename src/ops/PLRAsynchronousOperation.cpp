#include "ops/PLRAsynchronousOperation.h"

#include "platform/Assert.h"
#include "platform/Dispatch.h"

void PLRAsynchronousOperation::start() {
    auto self = shared_from_this();
    willChangeValueForKey(ops::kIsExecutingKey);
    // Set before main is scheduled, so a quick finish() cannot be overtaken and leave the
    // operation executing after it finished.
    executing_ = true;
    platform::DispatchQueue::Global()->async([self] { self->main(); });
    didChangeValueForKey(ops::kIsExecutingKey);
}

void PLRAsynchronousOperation::main() {
    MAPSEND_ASSERT(!"PLRAsynchronousOperation subclasses must override main");
}

void PLRAsynchronousOperation::finish() {
    auto keepAlive = weak_from_this().lock();
    willChangeValueForKey(ops::kIsExecutingKey);
    willChangeValueForKey(ops::kIsFinishedKey);
    executing_ = false;
    finished_ = true;
    didChangeValueForKey(ops::kIsExecutingKey);
    didChangeValueForKey(ops::kIsFinishedKey);
}
