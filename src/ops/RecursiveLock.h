#pragma once

#include <mutex>
#include <string>

namespace ops {

// A named recursive lock; the thread that holds it may take it again.
class RecursiveLock {
public:
    explicit RecursiveLock(std::string name) : name_(std::move(name)) {}

    const std::string& name() const { return name_; }

    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    bool try_lock() { return mutex_.try_lock(); }

private:
    std::string name_;
    std::recursive_mutex mutex_;
};

} // namespace ops
