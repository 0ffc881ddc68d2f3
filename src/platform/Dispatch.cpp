/*
 * Serial and concurrent queues run their tasks on one shared, growing thread pool, and a single
 * timer thread hands delayed tasks to their queues when they fall due. A thread-local pointer
 * records which queue a pool thread is serving; isCurrent reads it, and sync uses it to refuse
 * waiting on itself. Serial queues keep their order by allowing only one drain at a time.
 */
#include "platform/Dispatch.h"

#include "platform/Assert.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace platform {

namespace {

// The queue whose task this thread is running, saved and restored around each run.
thread_local const DispatchQueue* tCurrentQueue = nullptr;

// Shared worker pool. It grows whenever a task would otherwise wait for a busy thread, so tasks
// that block (waits on other queues, network calls) cannot starve each other. Never destroyed:
// detached workers may still run while the process exits.
class ThreadPool {
public:
    static ThreadPool& Shared() {
        static auto* pool = new ThreadPool();
        return *pool;
    }

    // idle_ counts threads not running a task, including ones just spawned. When queued tasks
    // outnumber them, a thread is added: with idle_ at 0, a first submit spawns one and sets idle_
    // to 1, and a second submit before that thread takes its task finds 2 tasks against 1 and
    // spawns another.
    void submit(Task task) {
        std::lock_guard<std::mutex> guard(mutex_);
        tasks_.push_back(std::move(task));
        if (tasks_.size() > idle_) {
            std::thread([this] { work(); }).detach();
            ++idle_;
        } else {
            ready_.notify_one();
        }
    }

private:
    void work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            ready_.wait(lock, [this] { return !tasks_.empty(); });
            Task task = std::move(tasks_.front());
            tasks_.pop_front();
            --idle_;
            lock.unlock();
            task();
            // Destroys the task and its captures before relocking, so their destructors never run
            // under the pool's lock.
            task = nullptr;
            lock.lock();
            ++idle_;
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Task> tasks_;
    std::size_t idle_ = 0;
};

// One thread that hands delayed tasks to their queues when they fall due.
class Timer {
public:
    static Timer& Shared() {
        static auto* timer = new Timer();
        return *timer;
    }

    // Keeps the queue alive until the task is handed over. The timer thread starts on the first
    // call, and entries with equal due times keep their insertion order.
    void schedule(std::chrono::steady_clock::time_point due, std::shared_ptr<DispatchQueue> queue,
                  Task task) {
        std::lock_guard<std::mutex> guard(mutex_);
        entries_.emplace(due, Entry{std::move(queue), std::move(task)});
        if (!started_) {
            started_ = true;
            std::thread([this] { run(); }).detach();
        }
        changed_.notify_one();
    }

private:
    struct Entry {
        std::shared_ptr<DispatchQueue> queue;
        Task task;
    };

    // Sleeps until the earliest entry falls due or the entries change, then rechecks, so an
    // earlier entry added later is still served on time.
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (entries_.empty()) {
                changed_.wait(lock);
                continue;
            }
            auto first = entries_.begin();
            if (first->first > std::chrono::steady_clock::now()) {
                changed_.wait_until(lock, first->first);
                continue;
            }
            Entry entry = std::move(first->second);
            entries_.erase(first);
            lock.unlock();
            entry.queue->async(std::move(entry.task));
            entry = Entry{};
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::multimap<std::chrono::steady_clock::time_point, Entry> entries_;
    bool started_ = false;
};

class SerialQueue final : public DispatchQueue {
public:
    explicit SerialQueue(std::string label) : DispatchQueue(std::move(label)) {}

    // Only a task that arrives while no drain runs starts one on the pool; later tasks join its
    // list and run in order, one at a time. The pool task keeps the queue alive until its drain
    // ends.
    void async(Task task) override {
        std::lock_guard<std::mutex> guard(mutex_);
        tasks_.push_back(std::move(task));
        if (!draining_) {
            draining_ = true;
            auto self = std::static_pointer_cast<SerialQueue>(shared_from_this());
            ThreadPool::Shared().submit([self] { self->drain(); });
        }
    }

private:
    void drain() {
        const DispatchQueue* previous = tCurrentQueue;
        tCurrentQueue = this;
        for (;;) {
            Task task;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                // Clearing draining_ under the same lock as the empty check means no task can be
                // added without some drain picking it up.
                if (tasks_.empty()) {
                    draining_ = false;
                    break;
                }
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
        tCurrentQueue = previous;
    }

    std::mutex mutex_;
    std::deque<Task> tasks_;
    bool draining_ = false;
};

class ConcurrentQueue final : public DispatchQueue {
public:
    explicit ConcurrentQueue(std::string label) : DispatchQueue(std::move(label)) {}

    void async(Task task) override {
        // Each task goes to the pool on its own, so tasks may overlap and finish in any order.
        ThreadPool::Shared().submit([this, task = std::move(task)] {
            const DispatchQueue* previous = tCurrentQueue;
            tCurrentQueue = this;
            task();
            tCurrentQueue = previous;
        });
    }
};

} // namespace

std::shared_ptr<DispatchQueue> DispatchQueue::CreateSerial(std::string label) {
    return std::make_shared<SerialQueue>(std::move(label));
}

std::shared_ptr<DispatchQueue> DispatchQueue::Global() {
    // Never destroyed, like the pool it runs on.
    static auto* global = new std::shared_ptr<DispatchQueue>(
        std::make_shared<ConcurrentQueue>("com.apple.root.default-qos"));
    return *global;
}

// Blocks until the task has run. Waiting on the serial queue this thread is running for would
// never end, because the new task would sit behind the current one, so that case asserts. The
// global queue is exempt because its task runs on another pool thread. The by-reference captures
// hold because this frame waits for the task to finish.
void DispatchQueue::sync(const Task& task) {
    MAPSEND_ASSERT(!(isCurrent() && this != Global().get()));
    std::promise<void> done;
    auto finished = done.get_future();
    async([&task, &done] {
        task();
        done.set_value();
    });
    finished.wait();
}

void DispatchQueue::after(Duration delay, Task task) {
    Timer::Shared().schedule(std::chrono::steady_clock::now() + delay, shared_from_this(),
                             std::move(task));
}

bool DispatchQueue::isCurrent() const { return tCurrentQueue == this; }

} // namespace platform
