/*
 * Implements the run-once operation life cycle and its change notifications. start() runs main()
 * between isExecuting notifications and then marks the operation finished; it skips main() when
 * the operation was cancelled. Each dependency gets an observer that, on its Did notification for
 * isFinished, calls dependencyFinished to decrement unfinishedDependencies_; reaching zero, or
 * cancel(), sends an isReady notification, which is what a queue listens for. Observers are held
 * as shared pointers and called from a snapshot taken under observersMutex_, so none runs while
 * that lock is held. BlockOperation's main() runs its blocks in the order added.
 */
#include "ops/Operation.h"

#include "platform/Assert.h"

#include <algorithm>

namespace ops {

// Removes the observer this operation installed on each dependency. The list is swapped out under
// stateMutex_ and the removals run after the lock is released, so no other operation is called
// into while it is held.
Operation::~Operation() {
    std::vector<Dependency> dependencies;
    {
        std::lock_guard<std::mutex> guard(stateMutex_);
        dependencies.swap(dependencies_);
    }
    for (const auto& dependency : dependencies) {
        dependency.operation->removeObserver(dependency.observer);
    }
}

void Operation::start() {
    // The queue may let go of the operation when it hears it finished; stay alive until we return.
    auto keepAlive = weak_from_this().lock();
    // start() may run only once, on an operation that is neither running nor finished.
    MAPSEND_ASSERT(!isExecuting() && !isFinished());
    // A cancelled operation never runs main() and sends no isExecuting notifications; it goes
    // straight to finished.
    if (!isCancelled()) {
        willChangeValueForKey(kIsExecutingKey);
        executing_ = true;
        didChangeValueForKey(kIsExecutingKey);
        main();
        willChangeValueForKey(kIsExecutingKey);
        executing_ = false;
        didChangeValueForKey(kIsExecutingKey);
    }
    willChangeValueForKey(kIsFinishedKey);
    finished_ = true;
    didChangeValueForKey(kIsFinishedKey);
}

bool Operation::isReady() const {
    std::lock_guard<std::mutex> guard(stateMutex_);
    // For example, with two dependencies of which one has finished, the count is 1 and this
    // returns false unless the operation was cancelled.
    return unfinishedDependencies_ == 0 || cancelled_.load();
}

void Operation::cancel() {
    if (cancelled_.load()) {
        return;
    }
    // Readiness is read before the flag is set, so that an isReady notification goes out only when
    // cancelling turns a not-ready operation ready.
    bool wasReady = isReady();
    willChangeValueForKey(kIsCancelledKey);
    // exchange() settles a race between two concurrent cancels that both passed the early check:
    // only the one that flips the flag sends isReady.
    bool already = cancelled_.exchange(true);
    didChangeValueForKey(kIsCancelledKey);
    // A cancelled operation no longer waits for its dependencies.
    if (!already && !wasReady) {
        willChangeValueForKey(kIsReadyKey);
        didChangeValueForKey(kIsReadyKey);
    }
}

void Operation::addDependency(const OperationPtr& dependency) {
    MAPSEND_ASSERT(dependency != nullptr && dependency.get() != this);
    // The operation must already be owned by a shared_ptr, because the observer holds only a weak
    // reference to it.
    MAPSEND_ASSERT(!weak_from_this().expired());
    std::weak_ptr<Operation> weakSelf = weak_from_this();
    ObserverToken token = dependency->addObserver(
        [weakSelf](Operation& operation, const std::string& key, ChangePhase phase) {
            // Only the Did phase of an isFinished change that left the dependency finished counts.
            if (phase != ChangePhase::Did || key != kIsFinishedKey || !operation.isFinished()) {
                return;
            }
            if (auto self = weakSelf.lock()) {
                self->dependencyFinished(&operation);
            }
        });
    {
        std::lock_guard<std::mutex> guard(stateMutex_);
        // Adding the same dependency twice keeps the first record; the second observer is removed
        // below.
        bool known = std::any_of(dependencies_.begin(), dependencies_.end(),
                                 [&](const auto& d) { return d.operation == dependency; });
        if (!known) {
            dependencies_.push_back(Dependency{dependency, token, false});
            ++unfinishedDependencies_;
            // Observer tokens start at 1, so 0 marks the token as recorded and kept.
            token = 0;
        }
    }
    if (token != 0) {
        dependency->removeObserver(token);
        return;
    }
    // It may have finished before it was recorded, in which case the observer ignored it.
    if (dependency->isFinished()) {
        // A second report for the same dependency is ignored by dependencyFinished, so a
        // dependency can never be counted twice.
        dependencyFinished(dependency.get());
    }
}

void Operation::dependencyFinished(const Operation* dependency) {
    bool becameReady = false;
    {
        std::lock_guard<std::mutex> guard(stateMutex_);
        auto it = std::find_if(dependencies_.begin(), dependencies_.end(),
                               [&](const auto& d) { return d.operation.get() == dependency; });
        // Count each dependency once, and only once it is recorded.
        if (it == dependencies_.end() || it->finished) {
            return;
        }
        it->finished = true;
        --unfinishedDependencies_;
        // A cancelled operation already reported itself ready when it was cancelled, so it does
        // not report again here.
        becameReady = unfinishedDependencies_ == 0 && !cancelled_.load();
    }
    if (becameReady) {
        willChangeValueForKey(kIsReadyKey);
        didChangeValueForKey(kIsReadyKey);
    }
}

// Returns every recorded dependency, finished or not, in the order added.
std::vector<OperationPtr> Operation::dependencies() const {
    std::lock_guard<std::mutex> guard(stateMutex_);
    std::vector<OperationPtr> result;
    for (const auto& dependency : dependencies_) {
        result.push_back(dependency.operation);
    }
    return result;
}

void Operation::willChangeValueForKey(const std::string& key) {
    notifyObservers(key, ChangePhase::Will);
}

void Operation::didChangeValueForKey(const std::string& key) {
    notifyObservers(key, ChangePhase::Did);
}

ObserverToken Operation::addObserver(ChangeObserver observer) {
    std::lock_guard<std::mutex> guard(observersMutex_);
    // Tokens count up from 1, so 0 is never a valid token.
    ObserverToken token = nextToken_++;
    // Kept behind a shared_ptr so that a snapshot taken by notifyObservers can still call an
    // observer after it has been removed.
    observers_.emplace_back(token, std::make_shared<ChangeObserver>(std::move(observer)));
    return token;
}

void Operation::removeObserver(ObserverToken token) {
    std::shared_ptr<ChangeObserver> removed;
    {
        std::lock_guard<std::mutex> guard(observersMutex_);
        auto it = std::find_if(observers_.begin(), observers_.end(),
                               [token](const auto& entry) { return entry.first == token; });
        if (it == observers_.end()) {
            return;
        }
        removed = std::move(it->second);
        observers_.erase(it);
    }
    // `removed` is released here, outside the lock: its captures may own other objects.
}

// The observer list is copied under the lock and called outside it, so an observer may add or
// remove observers without deadlocking. An observer removed during a notification can still
// receive that one notification.
void Operation::notifyObservers(const std::string& key, ChangePhase phase) {
    std::vector<std::shared_ptr<ChangeObserver>> snapshot;
    {
        std::lock_guard<std::mutex> guard(observersMutex_);
        snapshot.reserve(observers_.size());
        for (const auto& entry : observers_) {
            snapshot.push_back(entry.second);
        }
    }
    for (const auto& observer : snapshot) {
        (*observer)(*this, key, phase);
    }
}

BlockOperation::BlockOperation(std::function<void()> block) {
    addExecutionBlock(std::move(block));
}

std::shared_ptr<BlockOperation> BlockOperation::Create(std::function<void()> block) {
    return std::make_shared<BlockOperation>(std::move(block));
}

void BlockOperation::addExecutionBlock(std::function<void()> block) {
    MAPSEND_ASSERT(block != nullptr);
    std::lock_guard<std::mutex> guard(blocksMutex_);
    blocks_.push_back(std::move(block));
}

// The blocks are copied so that none runs under blocksMutex_. A block added while they run is not
// run in this pass.
void BlockOperation::main() {
    std::vector<std::function<void()>> blocks;
    {
        std::lock_guard<std::mutex> guard(blocksMutex_);
        blocks = blocks_;
    }
    for (const auto& block : blocks) {
        block();
    }
}

} // namespace ops
