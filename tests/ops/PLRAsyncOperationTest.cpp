/*
 * Tests PLRAsyncOperation's flags, recursive lock, start and markDone, cancellation and
 * changeValueForKey notifications, using ManualOperation whose main is supplied per test.
 * PLRAsynchronousOperation is then tested through a subclass whose main blocks on a signal: start
 * returns while main runs on the global dispatch queue, and main's finish call sends nested
 * notifications. A death test checks that calling the base main terminates the process.
 */
#include "ops/PLRAsyncOperation.h"
#include "ops/OperationQueue.h"
#include "ops/PLRAsynchronousOperation.h"

#include "TestOperations.h"

#include <thread>

using namespace opstest;

// A fresh operation is neither executing nor finished, reports itself asynchronous and concurrent,
// and its lock carries a fixed name.
TEST(PLRAsyncOperation, StartsNeitherExecutingNorFinishedWithANamedRecursiveLock) {
    auto operation = std::make_shared<ManualOperation>();
    EXPECT_FALSE(operation->isExecuting());
    EXPECT_FALSE(operation->isFinished());
    EXPECT_TRUE(operation->isAsynchronous());
    EXPECT_TRUE(operation->isConcurrent());
    EXPECT_EQ(operation->lock().name(), "com.korvane.async-operation-lock");
    bool reentered = false;
    // Taking the lock again from inside a locked block on the same thread only succeeds with a
    // recursive lock; a plain one would deadlock here.
    operation->lock([&] { operation->lock([&] { reentered = true; }); });
    EXPECT_TRUE(reentered);
}

// Start calls main synchronously on the caller's thread and leaves the operation executing until
// markDone.
TEST(PLRAsyncOperation, StartRunsMainOnTheCallingThreadAndStaysExecutingUntilMarkedDone) {
    auto operation = std::make_shared<ManualOperation>();
    std::thread::id mainThread;
    operation->onMain = [&](ManualOperation&) {
        mainThread = std::this_thread::get_id();
    };
    bool handlerCalled = false;
    operation->setAsyncCompletion([&](platform::ErrorPtr) { handlerCalled = true; });
    operation->start();
    EXPECT_EQ(mainThread, std::this_thread::get_id());
    // Returning from main neither finishes the operation nor calls its handler.
    EXPECT_TRUE(operation->isExecuting());
    EXPECT_FALSE(operation->isFinished());
    EXPECT_FALSE(handlerCalled);
    // Nor does markDone: the handler belongs to the subclass.
    operation->markDone();
    EXPECT_FALSE(handlerCalled);
    EXPECT_FALSE(operation->isExecuting());
    EXPECT_TRUE(operation->isFinished());
}

// The first did:isExecuting comes from start and reads 1; markDone then sends the executing pair,
// reading 0, and the finished pair, reading 1.
TEST(PLRAsyncOperation, MarkDoneSendsExecutingThenFinishedNotificationsInOrder) {
    auto operation = std::make_shared<ManualOperation>();
    NotificationRecorder recorder;
    recorder.attach(*operation);
    // Observers reading state during a notification re-enter the lock on the same thread.
    std::vector<std::string> seen;
    // This observer reads the flags inside each Did callback, on the thread sending the
    // notification.
    operation->addObserver([&](ops::Operation& op, const std::string& key, ops::ChangePhase phase) {
        if (phase == ops::ChangePhase::Did) {
            seen.push_back(key + "=" +
                           (key == "isFinished" ? std::to_string(op.isFinished())
                                                : std::to_string(op.isExecuting())));
        }
    });
    operation->start();
    operation->markDone();
    EXPECT_EQ(recorder.events(),
              (std::vector<std::string>{"will:isExecuting", "did:isExecuting", "will:isExecuting",
                                        "did:isExecuting", "will:isFinished", "did:isFinished"}));
    EXPECT_EQ(seen, (std::vector<std::string>{"isExecuting=1", "isExecuting=0", "isFinished=1"}));
}

// The same checks run for a direct start and for a queue with waiting. In both cases a cancelled
// operation goes straight to finished, never executes, never calls main and never calls its
// handler.
TEST(PLRAsyncOperation, CancelledBeforeStartFinishesAtOnceWithoutRunningOrCallingItsHandler) {
    struct Path {
        const char* name;
        bool throughQueue;
    };
    for (const Path& path : {Path{"direct start", false}, Path{"queue", true}}) {
        SCOPED_TRACE(path.name);
        auto operation = std::make_shared<ManualOperation>();
        bool everExecuting = false;
        operation->addObserver([&](ops::Operation& op, const std::string&, ops::ChangePhase) {
            // Latches true if any notification saw the operation executing.
            everExecuting = everExecuting || op.isExecuting();
        });
        bool handlerCalled = false;
        operation->setAsyncCompletion([&](platform::ErrorPtr) { handlerCalled = true; });
        operation->cancel();
        if (path.throughQueue) {
            // A queue on the stack; it is destroyed only after the waiting add returned with the
            // operation finished.
            ops::OperationQueue queue;
            queue.addOperations({operation}, true);
        } else {
            operation->start();
        }
        EXPECT_TRUE(operation->isFinished());
        EXPECT_FALSE(operation->isExecuting());
        EXPECT_FALSE(everExecuting);
        EXPECT_EQ(operation->mainCalls(), 0);
        EXPECT_FALSE(handlerCalled);
    }
}

// changeValueForKey sends will before running the block and did after it, so the block sees only
// the will event.
TEST(PLRAsyncOperation, ChangeValueForKeyWrapsTheBlockInNotifications) {
    auto operation = std::make_shared<ManualOperation>();
    NotificationRecorder recorder;
    recorder.attach(*operation);
    std::vector<std::string> duringBlock;
    operation->changeValueForKey("custom", [&] { duringBlock = recorder.events(); });
    EXPECT_EQ(duringBlock, (std::vector<std::string>{"will:custom"}));
    EXPECT_EQ(recorder.events(), (std::vector<std::string>{"will:custom", "did:custom"}));
}

namespace {

// Main blocks until mayFinish is raised, records its thread and whether the operation counted as
// executing, then calls finish().
class RecordingAsynchronousOperation : public PLRAsynchronousOperation {
public:
    std::thread::id mainThread;
    bool executingInMain = false;
    Signal mayFinish;
    void main() override {
        mayFinish.wait();
        mainThread = std::this_thread::get_id();
        executingInMain = isExecuting();
        finish();
    }
};

} // namespace

// Start returns while main is blocked on another thread. Finish sends will for both keys before
// did for both.
TEST(PLRAsynchronousOperation, RunsMainOnTheGlobalQueueAndFinishesWithNestedNotifications) {
    auto operation = std::make_shared<RecordingAsynchronousOperation>();
    NotificationRecorder recorder;
    recorder.attach(*operation);
    Signal finished;
    operation->addObserver([&](ops::Operation& op, const std::string& key, ops::ChangePhase phase) {
        if (phase == ops::ChangePhase::Did && key == "isFinished" && op.isFinished()) {
            finished.raise();
        }
    });
    operation->start();
    // start() returns before main finishes the operation on another thread.
    EXPECT_TRUE(operation->isExecuting());
    EXPECT_FALSE(operation->isFinished());
    operation->mayFinish.raise();
    // The finished signal is raised from the did:isFinished observer, so all flag changes have
    // been sent when it returns.
    ASSERT_TRUE(finished.wait());
    EXPECT_NE(operation->mainThread, std::this_thread::get_id());
    EXPECT_TRUE(operation->executingInMain);
    EXPECT_FALSE(operation->isExecuting());
    EXPECT_TRUE(operation->isFinished());
    auto events = recorder.events();
    // Six events: start's executing pair, then the four nested ones checked below.
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(events.end() - 4, events.end()),
              (std::vector<std::string>{"will:isExecuting", "will:isFinished", "did:isExecuting",
                                        "did:isFinished"}));
}

// With one slot the second block may start only after the first operation's finish, even though
// main ran on another thread.
TEST(PLRAsynchronousOperation, QueueHoldsItsSlotUntilFinish) {
    ops::OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    auto operation = std::make_shared<RecordingAsynchronousOperation>();
    // Raised in advance so main does not block.
    operation->mayFinish.raise();
    std::atomic<bool> firstFinishedBeforeSecond{false};
    auto second =
        ops::BlockOperation::Create([&] { firstFinishedBeforeSecond = operation->isFinished(); });
    queue.addOperations({operation, second}, true);
    EXPECT_TRUE(firstFinishedBeforeSecond.load());
}

// The threadsafe style runs the death statement in a freshly started copy of the test binary,
// which avoids forking a process that already has dispatch threads.
TEST(PLRAsynchronousOperationDeathTest, MainMustBeOverridden) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Bare : PLRAsynchronousOperation {
        void callMain() { PLRAsynchronousOperation::main(); }
    };
    Bare bare;
    // The base main must terminate, with output matching "main".
    EXPECT_DEATH(bare.callMain(), "main");
}
