/*
 * Schedules operations onto the global dispatch queue, at most maxConcurrent at a time, in the
 * order they were added among those that are ready. The OperationQueue object only forwards to a
 * shared State. add() records an entry, appends it to pending and observes the operation; isReady
 * notifications reach markReady and isFinished notifications reach operationFinished. Both of
 * these, and a change of the limit, pick startable operations with takeStartable under the mutex
 * and dispatch them with startAll after releasing it. Each finish removes the entry and wakes the
 * condition variable that the waiting calls sleep on.
 */
#include "ops/OperationQueue.h"

#include "platform/Assert.h"
#include "platform/Dispatch.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace ops {

namespace {

std::string DefaultQueueName() {
    // Atomic, so queues constructed concurrently get distinct numbers; the first default name ends
    // in ".1".
    static std::atomic<unsigned long> counter{0};
    return "ops.OperationQueue." + std::to_string(++counter);
}

} // namespace

// Shared with the observers and start tasks of its operations, so that operations already added
// keep running after the OperationQueue object is gone. Lock order: the queue's mutex is never
// held while calling into an operation (an operation may notify us while holding its own lock).
struct OperationQueue::State : std::enable_shared_from_this<OperationQueue::State> {
    // An entry lives from add() until the operation finishes. ready is set once, started means the
    // operation holds a running slot and has left pending, and sequence records the order of
    // adding.
    struct Entry {
        OperationPtr operation;
        ObserverToken observer = 0;
        bool ready = false;
        bool started = false;
        std::uint64_t sequence = 0;
    };

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::string name;
    int maxConcurrent = kDefaultMaxConcurrentOperationCount;
    // The number of started entries that have not yet finished; it is compared against
    // maxConcurrent.
    std::size_t running = 0;
    // Keyed by raw pointer; the entry's shared_ptr keeps the operation alive, so the key stays
    // valid until the entry is erased.
    std::map<const Operation*, Entry> entries;
    std::deque<const Operation*> pending; // in the order added
    std::uint64_t nextSequence = 0;

    void add(const OperationPtr& operation);
    void markReady(const Operation* operation);
    void operationFinished(const Operation* operation);
    // Picks the operations to start now; call with the mutex held, start them after releasing it.
    std::vector<OperationPtr> takeStartable();
    void startAll(std::vector<OperationPtr> operations);
    // A maxConcurrent of zero or below imposes no limit.
    bool limitReached() const { return maxConcurrent > 0 && running >= std::size_t(maxConcurrent); }
};

void OperationQueue::State::add(const OperationPtr& operation) {
    MAPSEND_ASSERT(operation != nullptr);
    // An operation may be added to a queue only once, and it must not already have finished.
    MAPSEND_ASSERT(!operation->enqueued_.exchange(true));
    MAPSEND_ASSERT(!operation->isFinished());
    {
        std::lock_guard<std::mutex> guard(mutex);
        // The entry is recorded with observer token 0 before the observer exists, so that
        // notifications arriving during registration already find it.
        entries[operation.get()] = Entry{operation, 0, false, false, nextSequence++};
        pending.push_back(operation.get());
    }
    // The observer owns the state: a queue keeps running while it has operations.
    auto self = shared_from_this();
    ObserverToken token = operation->addObserver(
        [self](Operation& subject, const std::string& key, ChangePhase phase) {
            if (phase != ChangePhase::Did) {
                return;
            }
            if (key == kIsFinishedKey && subject.isFinished()) {
                self->operationFinished(&subject);
            } else if (key == kIsReadyKey && subject.isReady()) {
                self->markReady(&subject);
            }
        });
    bool stillQueued = false;
    {
        // The operation may have finished and been erased between the two locks; in that case the
        // observer is removed here, since operationFinished saw token 0 and skipped the removal.
        std::lock_guard<std::mutex> guard(mutex);
        auto it = entries.find(operation.get());
        if (it != entries.end()) {
            it->second.observer = token;
            stillQueued = true;
        }
    }
    if (!stillQueued) {
        operation->removeObserver(token);
        return;
    }
    // Readiness is checked only after the observer is installed, so a readiness change cannot slip
    // between the two steps; markReady ignores a second report through the ready flag.
    if (operation->isReady()) {
        markReady(operation.get());
    }
}

void OperationQueue::State::markReady(const Operation* operation) {
    std::vector<OperationPtr> startable;
    {
        std::lock_guard<std::mutex> guard(mutex);
        auto it = entries.find(operation);
        if (it == entries.end() || it->second.ready) {
            return;
        }
        it->second.ready = true;
        startable = takeStartable();
    }
    startAll(std::move(startable));
}

// Runs from the observer and also after start() returns, so it can be called twice; the second
// call finds no entry and returns.
void OperationQueue::State::operationFinished(const Operation* operation) {
    Entry entry;
    std::vector<OperationPtr> startable;
    {
        std::lock_guard<std::mutex> guard(mutex);
        auto it = entries.find(operation);
        if (it == entries.end()) {
            return;
        }
        entry = std::move(it->second);
        entries.erase(it);
        // A started operation frees its running slot, while one that finished before it was
        // started, such as one cancelled and finished elsewhere, is dropped from pending instead.
        if (entry.started) {
            --running;
        } else {
            pending.erase(std::find(pending.begin(), pending.end(), operation));
        }
        startable = takeStartable();
        // Wakes addOperations and waitUntilAllOperationsAreFinished so they can re-check their
        // conditions.
        changed.notify_all();
    }
    // A token of 0 means add() has not finished registering; it removes the observer itself.
    if (entry.observer != 0) {
        entry.operation->removeObserver(entry.observer);
    }
    startAll(std::move(startable));
    // The operation's own notification path keeps it alive while this returns.
}

// Walks pending in the order added, skipping entries that are not ready, until the limit is
// reached. For example, with a limit of 2, one operation running and pending [A not ready, B
// ready, C ready], only B starts; running becomes 2 and pending becomes [A, C].
std::vector<OperationPtr> OperationQueue::State::takeStartable() {
    std::vector<OperationPtr> startable;
    for (auto it = pending.begin(); it != pending.end() && !limitReached();) {
        Entry& entry = entries.at(*it);
        if (!entry.ready) {
            ++it;
            continue;
        }
        entry.started = true;
        ++running;
        startable.push_back(entry.operation);
        it = pending.erase(it);
    }
    return startable;
}

void OperationQueue::State::startAll(std::vector<OperationPtr> operations) {
    // Each dispatched task holds the state, so the queue's bookkeeping outlives the OperationQueue
    // object while operations run.
    auto self = shared_from_this();
    for (auto& operation : operations) {
        platform::DispatchQueue::Global()->async([self, operation = std::move(operation)] {
            operation->start();
            // An operation that finished without telling anyone still frees its slot.
            if (operation->isFinished()) {
                self->operationFinished(operation.get());
            }
        });
    }
}

OperationQueue::OperationQueue() : OperationQueue(DefaultQueueName()) {}

OperationQueue::OperationQueue(std::string name) : state_(std::make_shared<State>()) {
    state_->name = std::move(name);
}

OperationQueue::~OperationQueue() = default;

std::shared_ptr<OperationQueue> OperationQueue::Create(std::string name) {
    // An empty name gets a generated default name instead.
    if (name.empty()) {
        return std::make_shared<OperationQueue>();
    }
    return std::make_shared<OperationQueue>(std::move(name));
}

std::string OperationQueue::name() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->name;
}

void OperationQueue::setName(std::string name) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->name = std::move(name);
}

int OperationQueue::maxConcurrentOperationCount() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->maxConcurrent;
}

void OperationQueue::setMaxConcurrentOperationCount(int count) {
    std::vector<OperationPtr> startable;
    {
        std::lock_guard<std::mutex> guard(state_->mutex);
        // A count of zero or below resets the limit to the default. Raising the limit can start
        // waiting operations immediately.
        state_->maxConcurrent = count > 0 ? count : kDefaultMaxConcurrentOperationCount;
        startable = state_->takeStartable();
    }
    state_->startAll(std::move(startable));
}

void OperationQueue::addOperation(const OperationPtr& operation) {
    state_->add(operation);
}

void OperationQueue::addOperations(const std::vector<OperationPtr>& operations,
                                   bool waitUntilFinished) {
    for (const auto& operation : operations) {
        state_->add(operation);
    }
    if (!waitUntilFinished) {
        return;
    }
    // The wait ends when none of the given operations still has an entry, meaning each one has
    // finished. The mutex is released while sleeping.
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->changed.wait(lock, [&] {
        return std::none_of(operations.begin(), operations.end(), [&](const OperationPtr& op) {
            return state_->entries.count(op.get()) != 0;
        });
    });
}

void OperationQueue::addOperationWithBlock(std::function<void()> block) {
    addOperation(BlockOperation::Create(std::move(block)));
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
    std::unique_lock<std::mutex> lock(state_->mutex);
    // The wait also covers operations that other threads add while this one waits.
    state_->changed.wait(lock, [&] { return state_->entries.empty(); });
}

void OperationQueue::cancelAllOperations() {
    // Cancels a snapshot. Cancelled operations that were waiting on dependencies become ready and
    // are still started, so that they can finish themselves.
    for (const auto& operation : operations()) {
        operation->cancel();
    }
}

std::size_t OperationQueue::operationCount() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->entries.size();
}

std::vector<OperationPtr> OperationQueue::operations() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    std::vector<const State::Entry*> sorted;
    for (const auto& [key, entry] : state_->entries) {
        sorted.push_back(&entry);
    }
    // The map is ordered by pointer, so the entries are sorted by sequence to return them in the
    // order they were added.
    std::sort(sorted.begin(), sorted.end(),
              [](const auto* a, const auto* b) { return a->sequence < b->sequence; });
    std::vector<OperationPtr> result;
    for (const auto* entry : sorted) {
        result.push_back(entry->operation);
    }
    return result;
}

} // namespace ops
