#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace platform {

using Task = std::function<void()>;
using Duration = std::chrono::steady_clock::duration;

// A queue of tasks. Serial queues run one task at a time in order; the global queue runs tasks
// concurrently. Every queue runs its tasks on threads of one shared, growing pool, so a task that
// blocks never starves the others.
class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
public:
    virtual ~DispatchQueue() = default;

    static std::shared_ptr<DispatchQueue> CreateSerial(std::string label);
    // The process-wide concurrent queue of default priority.
    static std::shared_ptr<DispatchQueue> Global();

    const std::string& label() const { return label_; }

    virtual void async(Task task) = 0;
    // Runs the task and waits for it. Calling it from a task of the same serial queue deadlocks,
    // as on the original platform.
    void sync(const Task& task);
    // Runs the task on this queue once the delay has passed.
    void after(Duration delay, Task task);

    // True while the calling thread runs a task of this queue.
    bool isCurrent() const;

protected:
    explicit DispatchQueue(std::string label) : label_(std::move(label)) {}

private:
    std::string label_;
};

} // namespace platform
