/*
 * Tests PLRCompoundOperation, which runs member PLRAsyncOperations on its own compoundQueue and
 * completes once, after every member has finished. Member failures are gathered into a single
 * error whose userInfo lists them under the underlying-errors key, in the order they were counted,
 * and completionCounts splits members into completed and failed. CompoundProbe observes the
 * compound's handler and finish so tests can check that the handler runs once and before the
 * compound reports finished. Further tests cover member handler order, queue-aware members, empty
 * and cancelled compounds, handler ownership and a multi-threaded stress run.
 */
#include "ops/PLRCompoundOperation.h"
#include "ops/OperationQueue.h"
#include "ops/PLRQueueAwareOperation.h"

#include "TestOperations.h"

#include <atomic>

using namespace opstest;
using platform::Error;
using platform::ErrorPtr;

namespace {

// Distinct error per index, with the index as its code, so lists can be compared element by
// element.
ErrorPtr MemberError(int index) {
    return Error::WithReason("test.member", index, "member " + std::to_string(index) + " failed");
}

// Null for a null error; otherwise whatever list the error holds under the underlying-errors key.
const std::vector<ErrorPtr>* UnderlyingErrors(const ErrorPtr& error) {
    return error ? error->errorsForKey(PLRCompoundOperationErrorUserInfoKeyUnderlyingErrors)
                 : nullptr;
}

// A ManualOperation that also accepts a queue, recording whether that queue arrived before main
// ran.
class QueueAwareOperation : public ManualOperation, public PLRQueueAwareOperation {
public:
    std::shared_ptr<ops::OperationQueue> operationQueue() const override { return queue_; }
    void setOperationQueue(std::shared_ptr<ops::OperationQueue> queue) override {
        // Must arrive before the member runs on that queue.
        queueSetBeforeStart_ = mainCalls() == 0;
        queue_ = std::move(queue);
    }
    bool queueSetBeforeStart() const { return queueSetBeforeStart_; }

private:
    std::shared_ptr<ops::OperationQueue> queue_;
    bool queueSetBeforeStart_ = false;
};

// Records what the compound's handler saw and when the compound finished.
struct CompoundProbe {
    std::atomic<int> handlerCalls{0};
    // Written in the handler and read only after the test has waited for the compound.
    ErrorPtr error;
    // Set if the compound already reported finished when its handler ran; tests expect false,
    // meaning the handler runs first.
    std::atomic<bool> finishedBeforeHandler{false};
    Signal finished;

    // The handler holds only a weak pointer, so the probe never keeps the compound alive; the
    // observer raises finished on did:isFinished.
    void attach(const std::shared_ptr<PLRCompoundOperation>& compound) {
        std::weak_ptr<PLRCompoundOperation> weak = compound;
        compound->setAsyncCompletion([this, weak](ErrorPtr e) {
            // If the compound is already gone the lock fails and the flag stays false.
            if (auto strong = weak.lock(); strong && strong->isFinished()) {
                finishedBeforeHandler = true;
            }
            error = e;
            handlerCalls.fetch_add(1);
        });
        compound->addObserver(
            [this](ops::Operation& op, const std::string& key, ops::ChangePhase phase) {
                if (phase == ops::ChangePhase::Did && key == "isFinished" && op.isFinished()) {
                    finished.raise();
                }
            });
    }
};

} // namespace

struct OutcomeCase {
    const char* name;
    // Entry i says whether member i finishes with an error; the size is the member count.
    std::vector<bool> memberFails;
};

class CompoundOutcomes : public testing::TestWithParam<OutcomeCase> {};

// Members finish by hand in reverse order; the handler must run once, after the last one, with the
// failures in that order.
TEST_P(CompoundOutcomes, CompletesOnceAfterEveryMemberWithTheFailuresInCountedOrder) {
    const OutcomeCase& c = GetParam();
    auto compound = std::make_shared<PLRCompoundOperation>();
    std::vector<std::shared_ptr<ManualOperation>> members;
    std::vector<std::shared_ptr<PLRAsyncOperation>> asMembers;
    for (std::size_t i = 0; i < c.memberFails.size(); ++i) {
        auto member = std::make_shared<ManualOperation>();
        members.push_back(member);
        asMembers.push_back(member);
    }
    compound->setOperations(asMembers);
    CompoundProbe probe;
    probe.attach(compound);

    ops::OperationQueue queue;
    queue.addOperation(compound);
    // All members start before any finishes, so they run concurrently on the compound's queue.
    for (const auto& member : members) {
        ASSERT_TRUE(member->started.wait());
    }
    EXPECT_TRUE(compound->isExecuting());
    // Finish in reverse order: failures must be listed in the order they were counted.
    std::vector<ErrorPtr> expected;
    // Counts down: for three members i is 2, 1, 0, so with AllFail expected holds errors 2, 1, 0.
    for (std::size_t i = members.size(); i-- > 0;) {
        // Before each finish the handler has not run and the compound is not finished.
        EXPECT_EQ(probe.handlerCalls.load(), 0);
        EXPECT_FALSE(compound->isFinished());
        ErrorPtr error = c.memberFails[i] ? MemberError(int(i)) : nullptr;
        if (error) {
            expected.push_back(error);
        }
        members[i]->finishWithError(error);
    }
    // Waiting on the outer queue covers the compound, which finishes after its handler.
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(probe.handlerCalls.load(), 1);
    EXPECT_FALSE(probe.finishedBeforeHandler.load());
    EXPECT_TRUE(compound->isFinished());
    EXPECT_FALSE(compound->isExecuting());
    if (expected.empty()) {
        EXPECT_EQ(probe.error, nullptr);
        return;
    }
    ASSERT_NE(probe.error, nullptr);
    // A fixed domain and code 0, with the underlying list as the only userInfo entry.
    EXPECT_EQ(probe.error->domain(), "com.hollin.PLRCompoundOperation.error");
    EXPECT_EQ(probe.error->code(), 0);
    EXPECT_EQ(probe.error->userInfo().size(), 1u);
    const auto* underlying = UnderlyingErrors(probe.error);
    ASSERT_NE(underlying, nullptr);
    EXPECT_EQ(*underlying, expected); // the member errors themselves, unchanged
    // SecondFails gives one failed and two completed.
    auto counts = compound->completionCounts();
    EXPECT_EQ(counts.failedOperations, expected.size());
    EXPECT_EQ(counts.completedOperations, members.size() - expected.size());
}

INSTANTIATE_TEST_SUITE_P(Mixes, CompoundOutcomes,
                         testing::Values(OutcomeCase{"AllSucceed", {false, false, false}},
                                         OutcomeCase{"SecondFails", {false, true, false}},
                                         OutcomeCase{"AllFail", {true, true, true}},
                                         OutcomeCase{"SingleFailure", {true}}),
                         [](const testing::TestParamInfo<OutcomeCase>& param) {
                             return param.param.name;
                         });

// The member's own handler receives its error and runs before the compound's handler.
TEST(PLRCompoundOperation, MembersOwnHandlerRunsWithItsErrorBeforeTheCompoundsHandler) {
    auto compound = std::make_shared<PLRCompoundOperation>();
    auto member = std::make_shared<ManualOperation>();
    std::mutex mutex;
    std::vector<std::string> calls;
    ErrorPtr memberSaw;
    member->setAsyncCompletion([&](ErrorPtr error) {
        std::lock_guard<std::mutex> guard(mutex);
        memberSaw = error;
        calls.push_back("member");
    });
    compound->setAsyncCompletion([&](ErrorPtr) {
        std::lock_guard<std::mutex> guard(mutex);
        calls.push_back("compound");
    });
    compound->setOperations({member});
    ops::OperationQueue queue;
    queue.addOperation(compound);
    ASSERT_TRUE(member->started.wait());
    auto error = MemberError(7);
    // The error is reported from another thread.
    member->finishLaterWithError(error);
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(calls, (std::vector<std::string>{"member", "compound"}));
    EXPECT_EQ(memberSaw, error);
}

// The aware member queues a block on the queue it was given, and that block finishes it; the
// compound completes only if that queue runs the block.
TEST(PLRCompoundOperation, OnlyQueueAwareMembersAreGivenTheCompoundQueueBeforeTheyRun) {
    auto compound = std::make_shared<PLRCompoundOperation>();
    auto aware = std::make_shared<QueueAwareOperation>();
    auto plain = std::make_shared<ManualOperation>();
    // The aware member queues follow-up work on the queue it was given, as submit operations do.
    std::atomic<bool> followUpRan{false};
    aware->onMain = [&](ManualOperation& self) {
        auto shared = std::static_pointer_cast<ManualOperation>(self.shared_from_this());
        // The cast is valid because self is the aware object.
        static_cast<QueueAwareOperation&>(self).operationQueue()->addOperationWithBlock(
            [&, shared] {
                followUpRan = true;
                shared->finishWithError(nullptr);
            });
    };
    plain->onMain = [](ManualOperation& self) {
        self.finishLaterWithError(nullptr);
    };
    compound->setOperations({aware, plain});
    CompoundProbe probe;
    probe.attach(compound);
    ops::OperationQueue queue;
    queue.addOperations({compound}, true);
    EXPECT_TRUE(aware->queueSetBeforeStart());
    // The queue given to the member is the compound's own queue.
    EXPECT_EQ(aware->operationQueue(), compound->compoundQueue());
    EXPECT_TRUE(followUpRan.load());
    EXPECT_EQ(probe.handlerCalls.load(), 1);
    EXPECT_EQ(probe.error, nullptr);
}

// With no handler set, the compound still finishes even though its member failed.
TEST(PLRCompoundOperation, FinishesWithoutAHandlerOfItsOwn) {
    auto compound = std::make_shared<PLRCompoundOperation>();
    auto member = std::make_shared<ManualOperation>();
    member->onMain = [](ManualOperation& self) {
        self.finishLaterWithError(MemberError(1));
    };
    compound->setOperations({member});
    ops::OperationQueue queue;
    queue.addOperations({compound}, true);
    EXPECT_TRUE(compound->isFinished());
    EXPECT_FALSE(compound->isExecuting());
}

// An empty compound calls its handler once with no error and only then finishes.
TEST(PLRCompoundOperation, WithoutMembersCompletesAtOnceWithNoError) {
    auto compound = std::make_shared<PLRCompoundOperation>();
    CompoundProbe probe;
    probe.attach(compound);
    ops::OperationQueue queue;
    queue.addOperations({compound}, true);
    EXPECT_EQ(probe.handlerCalls.load(), 1);
    EXPECT_EQ(probe.error, nullptr);
    EXPECT_FALSE(probe.finishedBeforeHandler.load());
    EXPECT_TRUE(compound->isFinished());
}

// Cancelled before start, the compound finishes without calling its handler or running any member.
TEST(PLRCompoundOperation, CancelledBeforeStartRunsNoMemberAndCallsNoHandler) {
    auto compound = std::make_shared<PLRCompoundOperation>();
    auto member = std::make_shared<ManualOperation>();
    compound->setOperations({member});
    CompoundProbe probe;
    probe.attach(compound);
    compound->cancel();
    ops::OperationQueue queue;
    queue.addOperations({compound}, true);
    EXPECT_TRUE(compound->isFinished());
    EXPECT_EQ(probe.handlerCalls.load(), 0);
    EXPECT_EQ(member->mainCalls(), 0);
}

// The compound is started directly and only this scope owns it, so it must be gone once the scope
// ends even though its member is still executing.
TEST(PLRCompoundOperation, CountingHandlerDoesNotKeepTheCompoundAlive) {
    auto member = std::make_shared<ManualOperation>();
    std::weak_ptr<PLRCompoundOperation> weak;
    {
        auto compound = std::make_shared<PLRCompoundOperation>();
        weak = compound;
        compound->setOperations({member});
        compound->start(); // run directly: nothing but the test owns it
        ASSERT_TRUE(member->started.wait());
    }
    EXPECT_TRUE(weak.expired());
    // The member's completion still runs safely once the compound is gone.
    bool called = false;
    // The member's current handler is the one the compound installed; wrapping it keeps it in
    // place while recording that it ran.
    auto handler = member->asyncCompletion();
    ASSERT_TRUE(handler);
    member->setAsyncCompletion([&, handler](ErrorPtr error) {
        handler(error);
        called = true;
    });
    // The test expects the wrapped handler to have run by the time finishWithError returns, with
    // the compound already destroyed.
    member->finishWithError(nullptr);
    EXPECT_TRUE(called);
}

// Many compounds whose members finish together from many threads: each compound must complete
// exactly once, after all its members, with every failure listed.
TEST(PLRCompoundOperation, StressCompletesEachCompoundExactlyOnce) {
    constexpr int kCompounds = 24;
    constexpr int kMembers = 12;
    struct Run {
        std::shared_ptr<PLRCompoundOperation> compound;
        std::atomic<int> handlerCalls{0};
        std::atomic<int> memberHandlers{0};
        std::atomic<std::size_t> countedWhenCompleted{0};
        std::atomic<std::size_t> reportedFailures{0};
        // One gate per compound, sized to its member count, so all its members are released
        // together.
        std::unique_ptr<Gate> gate;
    };
    std::vector<std::unique_ptr<Run>> runs;
    std::vector<ops::OperationPtr> compounds;
    for (int r = 0; r < kCompounds; ++r) {
        auto run = std::make_unique<Run>();
        run->compound = std::make_shared<PLRCompoundOperation>();
        run->gate = std::make_unique<Gate>(kMembers);
        std::vector<std::shared_ptr<PLRAsyncOperation>> members;
        for (int m = 0; m < kMembers; ++m) {
            auto member = std::make_shared<ManualOperation>();
            // Member m of compound r fails when (m + r) % 3 is 0: for r = 0 that is m = 0, 3, 6,
            // 9, giving four failures of twelve.
            ErrorPtr error = (m + r) % 3 == 0 ? MemberError(m) : nullptr;
            // Each Run is owned by runs until the test ends, so the raw pointer stays valid for
            // every task.
            Run* raw = run.get();
            member->setAsyncCompletion([raw](ErrorPtr) { raw->memberHandlers.fetch_add(1); });
            // All members of a compound report back at the same instant, each on its own thread.
            member->onMain = [raw, error](ManualOperation& self) {
                auto shared = std::static_pointer_cast<ManualOperation>(self.shared_from_this());
                platform::DispatchQueue::Global()->async([raw, shared, error] {
                    raw->gate->arriveAndWait();
                    shared->finishWithError(error);
                });
            };
            members.push_back(member);
        }
        run->compound->setOperations(members);
        Run* raw = run.get();
        // Records counts at completion time; their sum must equal kMembers, proving the handler
        // ran after all members.
        run->compound->setAsyncCompletion([raw](ErrorPtr error) {
            auto counts = raw->compound->completionCounts();
            raw->countedWhenCompleted = counts.completedOperations + counts.failedOperations;
            const auto* list = UnderlyingErrors(error);
            raw->reportedFailures = list ? list->size() : 0;
            raw->handlerCalls.fetch_add(1);
        });
        compounds.push_back(run->compound);
        runs.push_back(std::move(run));
    }
    ops::OperationQueue queue;
    // Waits until all 24 compounds have finished.
    queue.addOperations(compounds, true);
    for (int r = 0; r < kCompounds; ++r) {
        SCOPED_TRACE(r);
        const Run& run = *runs[r];
        int failures = 0;
        for (int m = 0; m < kMembers; ++m) {
            // Recomputes the expected failure count with the same rule used to build the members.
            failures += (m + r) % 3 == 0;
        }
        EXPECT_EQ(run.handlerCalls.load(), 1);
        EXPECT_EQ(run.countedWhenCompleted.load(), std::size_t(kMembers));
        EXPECT_EQ(run.reportedFailures.load(), std::size_t(failures));
        EXPECT_TRUE(run.compound->isFinished());
        // Members' own handlers may still run on their threads after the compound completed.
        run.compound->compoundQueue()->waitUntilAllOperationsAreFinished();
        EXPECT_EQ(run.memberHandlers.load(), kMembers);
    }
}
