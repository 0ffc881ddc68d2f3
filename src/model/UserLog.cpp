/*
 * Stores one process-wide sink behind a mutex; both function-local statics are built on first use.
 */
#include "model/UserLog.h"

#include <mutex>

namespace model {

namespace {

std::mutex& SinkMutex() {
    static std::mutex mutex;
    return mutex;
}

UserLogSink& Sink() {
    static UserLogSink sink;
    return sink;
}

} // namespace

void KVNLog(std::string_view message) {
    UserLogSink sink;
    {
        std::lock_guard<std::mutex> lock(SinkMutex());
        // The sink is copied here so it runs unlocked, and may therefore log or replace itself
        // without deadlock.
        sink = Sink();
    }
    if (sink) {
        sink(std::string(message));
    }
}

void SetUserLogSink(UserLogSink sink) {
    std::lock_guard<std::mutex> lock(SinkMutex());
    Sink() = std::move(sink);
}

} // namespace model
