/*
 * Exercises OperationQueue through its public calls: concurrency limits, serial ordering, waiting
 * for asynchronous work, operation counting, dependency graphs, cross-queue dependencies,
 * cancellation, ownership after the queue object is released, and observer notification order.
 * Most tests build ManualOperation instances whose onMain hook decides when, and from which
 * thread, the operation reports back. This lets the queue's slot accounting be checked against
 * work that outlives main. Tests either add with waiting set to true or call
 * waitUntilAllOperationsAreFinished before asserting. State written from worker threads is kept in
 * atomics or guarded by a mutex.
 */
#include "ops/OperationQueue.h"

#include "TestOperations.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

using namespace opstest;
using ops::BlockOperation;
using ops::OperationPtr;
using ops::OperationQueue;

namespace {

// Counts how many of a group run at once; each holds its slot asynchronously until a task on
// another thread finishes it.
struct RunningMeter {
    // Number of this meter's operations that have entered main but not yet been released by their
    // dispatched task.
    std::atomic<int> running{0};
    // Highest value of running ever observed; only raised, never lowered.
    std::atomic<int> maxRunning{0};

    // Main raises running and records a new peak, then hands its own completion to the global
    // dispatch queue. The operation therefore keeps its queue slot after main returns, until that
    // task lowers running and finishes it.
    std::shared_ptr<ManualOperation> makeOperation() {
        auto operation = std::make_shared<ManualOperation>();
        operation->onMain = [this](ManualOperation& self) {
            // fetch_add returns the previous value, so adding 1 gives the count including this
            // operation: with two already running, now is 3.
            int now = running.fetch_add(1) + 1;
            int seen = maxRunning.load();
            // On failure compare_exchange_weak reloads seen with the current peak. The loop ends
            // once this thread stored now, or another thread already stored a value at least as
            // large, so a higher peak is never overwritten by a lower one.
            while (now > seen && !maxRunning.compare_exchange_weak(seen, now)) {
            }
            // The shared_ptr captured by the task keeps the operation alive until the task has
            // finished it.
            auto shared = std::static_pointer_cast<ManualOperation>(self.shared_from_this());
            platform::DispatchQueue::Global()->async([this, shared] {
                // Yielding widens the window in which extra operations would start if the queue
                // freed the slot as soon as main returned.
                std::this_thread::yield();
                // Running drops before the finish, so once the queue sees the slot free this
                // operation is no longer counted; in the other order a newly started operation
                // could briefly push the count one above the limit.
                running.fetch_sub(1);
                shared->finishWithError(nullptr);
            });
        };
        return operation;
    }
};

} // namespace

// The parameter is the value passed to setMaxConcurrentOperationCount.
class QueueConcurrencyLimit : public testing::TestWithParam<int> {};

// Forty operations compete for 1, 2 or 5 slots; the peak must be at least one and never above the
// limit.
TEST_P(QueueConcurrencyLimit, AsynchronousOperationsKeepTheirSlotUntilFinished) {
    const int limit = GetParam();
    auto queue = OperationQueue::Create("test.limit");
    queue->setMaxConcurrentOperationCount(limit);
    RunningMeter meter;
    std::vector<OperationPtr> operations;
    for (int i = 0; i < 40; ++i) {
        operations.push_back(meter.makeOperation());
    }
    // Waiting returns only after each dispatched task has called finishWithError, so the meter
    // readings below are final.
    queue->addOperations(operations, true);
    EXPECT_GE(meter.maxRunning.load(), 1);
    EXPECT_LE(meter.maxRunning.load(), limit);
    // Finished operations are no longer counted by the queue.
    EXPECT_EQ(queue->operationCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Limits, QueueConcurrencyLimit, testing::Values(1, 2, 5));

// With one slot, blocks record their index under the mutex; the indices 0..49 are distinct, so a
// sorted result of size 50 means they ran exactly in add order.
TEST(OperationQueue, SerialQueueRunsOperationsInTheOrderAdded) {
    auto queue = OperationQueue::Create("test.serial");
    queue->setMaxConcurrentOperationCount(1);
    std::mutex mutex;
    std::vector<int> order;
    for (int i = 0; i < 50; ++i) {
        queue->addOperationWithBlock([&, i] {
            std::lock_guard<std::mutex> guard(mutex);
            order.push_back(i);
        });
    }
    queue->waitUntilAllOperationsAreFinished();
    ASSERT_EQ(order.size(), 50u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

// Each block counts itself only when arriveAndWait reports success, which needs all twelve to be
// inside the gate at once.
TEST(OperationQueue, WithoutALimitEveryReadyOperationRunsAtOnce) {
    // Each operation waits for all the others: a queue that limited itself would never finish.
    constexpr int kCount = 12;
    auto queue = OperationQueue::Create("test.unlimited");
    // A fresh queue reports the default maximum without any set call.
    EXPECT_EQ(queue->maxConcurrentOperationCount(),
              OperationQueue::kDefaultMaxConcurrentOperationCount);
    Gate gate(kCount);
    std::atomic<int> passed{0};
    for (int i = 0; i < kCount; ++i) {
        queue->addOperationWithBlock([&] {
            if (gate.arriveAndWait()) {
                passed.fetch_add(1);
            }
        });
    }
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(passed.load(), kCount);
}

// Main returns at once and the finish comes from another thread, so waiting addOperations must
// track finish, not the return from main.
TEST(OperationQueue, AddAndWaitReturnsOnlyAfterAsynchronousWorkReportedBack) {
    auto queue = OperationQueue::Create("test.wait");
    std::vector<std::shared_ptr<ManualOperation>> manual;
    std::vector<OperationPtr> operations;
    std::atomic<int> completions{0};
    for (int i = 0; i < 8; ++i) {
        auto operation = std::make_shared<ManualOperation>();
        // The handler captures completions by reference; it stays valid because addOperations
        // waits before the test returns.
        operation->setAsyncCompletion([&](platform::ErrorPtr) { completions.fetch_add(1); });
        // main returns at once; the work reports back later from another thread.
        operation->onMain = [](ManualOperation& self) {
            self.finishLaterWithError(nullptr);
        };
        manual.push_back(operation);
        operations.push_back(operation);
    }
    queue->addOperations(operations, true);
    // All eight handlers have already run when the waiting add returns.
    EXPECT_EQ(completions.load(), 8);
    for (const auto& operation : manual) {
        EXPECT_TRUE(operation->isFinished());
        EXPECT_FALSE(operation->isExecuting());
    }
}

// The waiting operation depends on held, which stays executing until finished by hand, so both
// remain counted meanwhile.
TEST(OperationQueue, OperationCountCoversOperationsUntilTheyFinish) {
    auto queue = OperationQueue::Create("test.count");
    auto held = std::make_shared<ManualOperation>();
    auto waiting = BlockOperation::Create([] {});
    waiting->addDependency(held);
    queue->addOperation(held);
    queue->addOperation(waiting);
    // started is raised when main is entered; the test aborts if that wait fails.
    ASSERT_TRUE(held->started.wait());
    EXPECT_EQ(queue->operationCount(), 2u);
    // operations() lists both in add order, including the one not yet ready to run.
    EXPECT_EQ(queue->operations(), (std::vector<OperationPtr>{held, waiting}));
    // Finishing held makes waiting ready, and the queue then runs and drops both.
    held->finishWithError(nullptr);
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(queue->operationCount(), 0u);
    EXPECT_TRUE(waiting->isFinished());
}

struct DependencyCase {
    const char* name;
    // Edges "a->b": b depends on a. Operations are added in the listed order.
    std::vector<std::string> addOrder;
    std::vector<std::pair<std::string, std::string>> edges;
    // Passed as is to setMaxConcurrentOperationCount; the graphs use -1, 1 and 2.
    int maxConcurrent;
};

class QueueDependencies : public testing::TestWithParam<DependencyCase> {};

// Each operation appends its name when main starts and finishes later from another thread. For
// every edge the source must appear before the target in the start order.
TEST_P(QueueDependencies, OperationsStartOnlyAfterTheirDependenciesFinished) {
    const DependencyCase& c = GetParam();
    auto queue = OperationQueue::Create("test.dependencies");
    queue->setMaxConcurrentOperationCount(c.maxConcurrent);
    std::mutex mutex;
    std::vector<std::string> order;
    std::map<std::string, std::shared_ptr<ManualOperation>> byName;
    for (const auto& name : c.addOrder) {
        auto operation = std::make_shared<ManualOperation>();
        operation->onMain = [&, name](ManualOperation& self) {
            {
                std::lock_guard<std::mutex> guard(mutex);
                order.push_back(name);
            }
            self.finishLaterWithError(nullptr);
        };
        // The lambda captures name by value, because the loop variable changes before main runs.
        byName[name] = operation;
    }
    for (const auto& [from, to] : c.edges) {
        // All edges are set before any operation is queued.
        byName[to]->addDependency(byName[from]);
    }
    std::vector<OperationPtr> operations;
    for (const auto& name : c.addOrder) {
        operations.push_back(byName[name]);
    }
    // Add orders list dependents first, so a queue that started in add order without honouring
    // dependencies would record the reverse order.
    queue->addOperations(operations, true);
    ASSERT_EQ(order.size(), c.addOrder.size());
    // Index of a name in the start order; every name is present because the size check above
    // passed.
    auto position = [&](const std::string& name) {
        return std::find(order.begin(), order.end(), name) - order.begin();
    };
    for (const auto& [from, to] : c.edges) {
        EXPECT_LT(position(from), position(to)) << from << " must run before " << to;
    }
}

// Four graphs: a chain with and without a limit of one, a diamond, and two sources feeding one
// target with two slots. The last lambda makes each case's name the test-name suffix.
INSTANTIATE_TEST_SUITE_P(
    Graphs, QueueDependencies,
    testing::Values(
        DependencyCase{"ChainAddedBackwards", {"c", "b", "a"}, {{"a", "b"}, {"b", "c"}}, -1},
        DependencyCase{"ChainOnSerialQueue", {"c", "b", "a"}, {{"a", "b"}, {"b", "c"}}, 1},
        DependencyCase{
            "Diamond", {"d", "c", "b", "a"}, {{"a", "b"}, {"a", "c"}, {"b", "d"}, {"c", "d"}}, -1},
        DependencyCase{"FanIn", {"z", "x", "y"}, {{"x", "z"}, {"y", "z"}}, 2}),
    [](const testing::TestParamInfo<DependencyCase>& param) { return param.param.name; });

// The dependent waits on one dependency finished earlier and one still running in another queue;
// only the running one may hold it back.
TEST(OperationQueue, DependencyInAnotherQueueOrAlreadyFinished) {
    auto first = OperationQueue::Create("test.first");
    auto second = OperationQueue::Create("test.second");
    auto done = BlockOperation::Create([] {});
    // Adding with waiting makes done finished before it becomes a dependency.
    first->addOperations({done}, true);

    auto held = std::make_shared<ManualOperation>();
    std::atomic<bool> heldWasFinished{false};
    auto dependent = BlockOperation::Create([&] { heldWasFinished = held->isFinished(); });
    dependent->addDependency(done);
    dependent->addDependency(held);
    // Dependent is queued on second before held is queued on first, so it starts with an unstarted
    // dependency.
    second->addOperation(dependent);
    first->addOperation(held);
    ASSERT_TRUE(held->started.wait());
    // Held is still executing, so the dependent has not run yet.
    EXPECT_FALSE(dependent->isFinished());
    held->finishLaterWithError(nullptr);
    second->waitUntilAllOperationsAreFinished();
    // The block read held's state when it ran, proving it ran only after held finished.
    EXPECT_TRUE(heldWasFinished.load());
    // Finished dependencies stay listed on the dependent.
    EXPECT_EQ(dependent->dependencies().size(), 2u);
}

// Cancelled operations are still started by the queue and finish without running their work.
TEST(OperationQueue, CancelledOperationsAreStillStartedSoTheyCanFinish) {
    auto queue = OperationQueue::Create("test.cancel");
    queue->setMaxConcurrentOperationCount(1);
    auto neverDone = std::make_shared<ManualOperation>();
    std::atomic<bool> blockRan{false};
    auto cancelledBlock = BlockOperation::Create([&] { blockRan = true; });
    cancelledBlock->cancel();
    // Cancelling also releases an operation from a dependency that never finishes.
    auto cancelledWaiting = std::make_shared<ManualOperation>();
    cancelledWaiting->addDependency(neverDone);
    cancelledWaiting->cancel();
    // The queue allows one operation at a time and neverDone is never queued or finished; the
    // waiting add returns only because both cancelled operations finish anyway.
    queue->addOperations({cancelledBlock, cancelledWaiting}, true);
    EXPECT_FALSE(blockRan.load());
    EXPECT_TRUE(cancelledBlock->isFinished());
    EXPECT_TRUE(cancelledWaiting->isFinished());
    // A cancelled ManualOperation finishes without its main being called.
    EXPECT_EQ(cancelledWaiting->mainCalls(), 0);
}

// The blocked queue's only block waits for a signal raised by the other queue's block. sawOther
// records whether that wait succeeded, so the test passes only if the other queue ran while the
// first block was still waiting.
TEST(OperationQueue, ABlockedOperationDoesNotStarveOtherQueues) {
    auto blockedQueue = OperationQueue::Create("test.blocked");
    auto otherQueue = OperationQueue::Create("test.other");
    blockedQueue->setMaxConcurrentOperationCount(1);
    otherQueue->setMaxConcurrentOperationCount(1);
    Signal otherRan;
    std::atomic<bool> sawOther{false};
    blockedQueue->addOperationWithBlock([&] { sawOther = otherRan.wait(); });
    otherQueue->addOperationWithBlock([&] { otherRan.raise(); });
    blockedQueue->waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(sawOther.load());
}

// The queue and local operation handles go out of scope while the operation is still executing.
TEST(OperationQueue, OwnsOperationsUntilFinishedEvenAfterTheQueueObjectIsGone) {
    std::weak_ptr<ManualOperation> weak;
    Signal completed;
    {
        auto queue = OperationQueue::Create("test.ownership");
        auto operation = std::make_shared<ManualOperation>();
        operation->setAsyncCompletion([&](platform::ErrorPtr) { completed.raise(); });
        weak = operation;
        // Follower depends on operation, so the queue still holds unfinished work when its object
        // is released.
        auto follower = BlockOperation::Create([] {});
        follower->addDependency(operation);
        queue->addOperation(operation);
        queue->addOperation(follower);
        ASSERT_TRUE(operation->started.wait());
    }
    // Neither the test nor the queue object holds it any more; the queue's state still does.
    auto operation = weak.lock();
    ASSERT_NE(operation, nullptr);
    operation->finishLaterWithError(nullptr);
    // After reset only that state holds the operation, yet its completion handler must still fire.
    operation.reset();
    EXPECT_TRUE(completed.wait());
}

// A BlockOperation run by the queue reports executing true, then executing false with finished
// true, each as a will/did pair.
TEST(OperationQueue, ObserversSeeTheSynchronousLifecycleInOrder) {
    auto queue = OperationQueue::Create("test.sync.lifecycle");
    auto operation = BlockOperation::Create([] {});
    NotificationRecorder recorder;
    recorder.attach(*operation);
    queue->addOperations({operation}, true);
    EXPECT_EQ(recorder.events(),
              (std::vector<std::string>{"will:isExecuting", "did:isExecuting", "will:isExecuting",
                                        "did:isExecuting", "will:isFinished", "did:isFinished"}));
}
