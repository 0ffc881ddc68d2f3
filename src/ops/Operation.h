#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ops {

class Operation;
class OperationQueue;
using OperationPtr = std::shared_ptr<Operation>;

// Key names sent with the change notifications.
inline constexpr const char* kIsExecutingKey = "isExecuting";
inline constexpr const char* kIsFinishedKey = "isFinished";
inline constexpr const char* kIsReadyKey = "isReady";
inline constexpr const char* kIsCancelledKey = "isCancelled";

enum class ChangePhase { Will, Did };

// Called on the thread that sends the notification, possibly while the operation holds its own
// lock: an observer may read the operation's state but must not wait for other threads.
using ChangeObserver =
    std::function<void(Operation& operation, const std::string& key, ChangePhase phase)>;
using ObserverToken = std::uint64_t;

// A unit of work run once, usually by an OperationQueue. Operations must be owned by shared_ptr
// (dependencies and queues hold them that way).
//
// The default start() is synchronous: it runs main() and marks the operation finished. Asynchronous
// operations override start(), isExecuting() and isFinished() and send the change notifications for
// "isExecuting" and "isFinished" themselves; a queue treats an operation as running until it hears
// that isFinished() turned true.
class Operation : public std::enable_shared_from_this<Operation> {
public:
    Operation() = default;
    virtual ~Operation();
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    virtual void start();
    // The work routine; the default does nothing.
    virtual void main() {}

    virtual bool isExecuting() const { return executing_.load(); }
    virtual bool isFinished() const { return finished_.load(); }
    virtual bool isConcurrent() const { return false; }
    virtual bool isAsynchronous() const { return isConcurrent(); }
    // True once every dependency has finished, or once the operation was cancelled.
    virtual bool isReady() const;

    bool isCancelled() const { return cancelled_.load(); }
    // Marks the operation cancelled. It does not stop work that runs; a queue still calls start()
    // on a cancelled operation so that it can finish itself.
    virtual void cancel();

    // The operation starts only after `dependency` has finished. Call before it is enqueued.
    void addDependency(const OperationPtr& dependency);
    std::vector<OperationPtr> dependencies() const;

    // Change notifications; each is delivered to every observer registered at the time.
    virtual void willChangeValueForKey(const std::string& key);
    virtual void didChangeValueForKey(const std::string& key);
    ObserverToken addObserver(ChangeObserver observer);
    void removeObserver(ObserverToken token);

private:
    friend class OperationQueue;

    void notifyObservers(const std::string& key, ChangePhase phase);
    void dependencyFinished(const Operation* dependency);

    std::atomic<bool> executing_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> enqueued_{false};

    mutable std::mutex stateMutex_;
    struct Dependency {
        OperationPtr operation;
        ObserverToken observer;
        bool finished;
    };
    std::vector<Dependency> dependencies_;
    std::size_t unfinishedDependencies_ = 0;

    std::mutex observersMutex_;
    std::vector<std::pair<ObserverToken, std::shared_ptr<ChangeObserver>>> observers_;
    ObserverToken nextToken_ = 1;
};

// Runs its blocks one after another on the thread that starts it.
class BlockOperation : public Operation {
public:
    BlockOperation() = default;
    explicit BlockOperation(std::function<void()> block);

    static std::shared_ptr<BlockOperation> Create(std::function<void()> block);

    // Call before the operation starts.
    void addExecutionBlock(std::function<void()> block);
    void main() override;

private:
    std::mutex blocksMutex_;
    std::vector<std::function<void()>> blocks_;
};

} // namespace ops
