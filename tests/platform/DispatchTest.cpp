/*
 * Checks the dispatch queue's guarantees: serial queues run tasks one at a time in submission
 * order, report being current only inside their own tasks, run delayed tasks no sooner than their
 * delay and in due order, and keep running after their last handle is dropped. The global queue
 * must add threads so blocked tasks cannot starve others. Tests wait on promises, futures or a
 * sync barrier instead of fixed sleeps.
 */
#include "platform/Dispatch.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

using platform::DispatchQueue;
using namespace std::chrono_literals;

TEST(Dispatch, SerialQueueRunsTasksInOrderOneAtATime) {
    auto queue = DispatchQueue::CreateSerial("test.serial");
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    // order is written without a lock, which is sound only because the queue must not overlap
    // tasks; running and overlapped check exactly that.
    for (int i = 0; i < 200; ++i) {
        queue->async([&, i] {
            if (running.fetch_add(1) != 0) {
                overlapped = true;
            }
            order.push_back(i);
            running.fetch_sub(1);
        });
    }
    // An empty sync task acts as a barrier: on a serial queue it runs after all 200 earlier tasks.
    queue->sync([] {});
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(order[i], i);
    }
}

TEST(Dispatch, IsCurrentInsideItsOwnTasksOnly) {
    auto queue = DispatchQueue::CreateSerial("test.current");
    bool inside = false;
    queue->sync([&] { inside = queue->isCurrent(); });
    EXPECT_TRUE(inside);
    EXPECT_FALSE(queue->isCurrent());
}

TEST(Dispatch, AfterRunsOnceTheDelayHasPassed) {
    auto queue = DispatchQueue::CreateSerial("test.after");
    std::promise<std::chrono::steady_clock::time_point> ran;
    const auto start = std::chrono::steady_clock::now();
    queue->after(50ms, [&] { ran.set_value(std::chrono::steady_clock::now()); });
    auto when = ran.get_future().get();
    EXPECT_GE(when - start, 50ms);
}

TEST(Dispatch, DelayedTasksRunInDueOrder) {
    // The order is that of the due times, which the test reads around each call: a stall between
    // the calls may change which task is due first, never the rule.
    auto queue = DispatchQueue::CreateSerial("test.after.order");
    std::mutex mutex;
    std::vector<int> order;
    std::promise<void> done;
    // With no stall the due order is 20, 300, then 600 ms, so the expected ids are 1, 2, 0.
    const auto delays = {600ms, 20ms, 300ms};
    std::vector<std::pair<std::chrono::steady_clock::time_point, int>> due;
    int id = 0;
    for (const auto delay : delays) {
        // Read just before the call, so it tracks the deadline the queue sets for this task.
        due.emplace_back(std::chrono::steady_clock::now() + delay, id);
        queue->after(delay, [&, id] {
            bool last = false;
            {
                std::lock_guard<std::mutex> guard(mutex);
                order.push_back(id);
                last = order.size() == delays.size();
            }
            // Signalled with the lock released: the waiting test then owns the mutex's end.
            if (last) {
                done.set_value();
            }
        });
        ++id;
    }
    done.get_future().wait();
    // Sorting by due time, with the id breaking ties, gives the order the tasks must have run in.
    std::sort(due.begin(), due.end());
    std::vector<int> expected;
    for (const auto& entry : due) {
        expected.push_back(entry.second);
    }
    EXPECT_EQ(order, expected);
}

TEST(Dispatch, GlobalQueueGrowsSoBlockedTasksCannotStarveOthers) {
    // More mutually waiting tasks than cores: all must be running at once to finish.
    constexpr int kTasks = 16;
    std::atomic<int> arrived{0};
    std::promise<void> allArrived;
    auto released = allArrived.get_future().share();
    std::vector<std::future<void>> finished;
    for (int i = 0; i < kTasks; ++i) {
        auto done = std::make_shared<std::promise<void>>();
        finished.push_back(done->get_future());
        DispatchQueue::Global()->async([&, done] {
            if (arrived.fetch_add(1) + 1 == kTasks) {
                allArrived.set_value();
            }
            released.wait();
            done->set_value();
        });
    }
    for (auto& f : finished) {
        ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    }
}

TEST(Dispatch, SerialQueueSurvivesItsLastOwnerLettingGo) {
    std::promise<void> ran;
    {
        auto queue = DispatchQueue::CreateSerial("test.orphan");
        queue->async([&] {
            // The sleep lets the block end and drop the only handle before the task finishes.
            std::this_thread::sleep_for(10ms);
            ran.set_value();
        });
    }
    EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
}
