#include "platform/Dispatch.h"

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
    for (int i = 0; i < 200; ++i) {
        queue->async([&, i] {
            if (running.fetch_add(1) != 0) {
                overlapped = true;
            }
            order.push_back(i);
            running.fetch_sub(1);
        });
    }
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
    auto queue = DispatchQueue::CreateSerial("test.after.order");
    std::mutex mutex;
    std::vector<int> order;
    std::promise<void> done;
    queue->after(60ms, [&] {
        std::lock_guard<std::mutex> guard(mutex);
        order.push_back(2);
        done.set_value();
    });
    queue->after(10ms, [&] {
        std::lock_guard<std::mutex> guard(mutex);
        order.push_back(1);
    });
    done.get_future().wait();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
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
            std::this_thread::sleep_for(10ms);
            ran.set_value();
        });
    }
    EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
}
