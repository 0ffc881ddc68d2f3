/*
 * Writes timestamped log lines to standard error, or hands the bare message to a sink that tests
 * install. The sink and its mutex are function-local statics, created on first use.
 */
#include "platform/Log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

std::mutex& sinkMutex() {
    static std::mutex mutex;
    return mutex;
}

LogSink& sink() {
    static LogSink current;
    return current;
}

} // namespace

std::string FormatLogLine(std::string_view message) {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    // Milliseconds within the current second, 0 to 999, printed as three digits.
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    char prefix[128];
    std::snprintf(prefix, sizeof prefix, "%s.%03d mapsend[%d:%ld] ", stamp, static_cast<int>(millis),
                  static_cast<int>(getpid()), static_cast<long>(syscall(SYS_gettid)));
    std::string line(prefix);
    line.append(message);
    return line;
}

void Log(std::string_view message) {
    {
        // The sink is called with the mutex held, so calls into it never overlap and it cannot be
        // swapped mid-call.
        std::lock_guard<std::mutex> guard(sinkMutex());
        if (sink()) {
            sink()(std::string(message));
            return;
        }
    }
    // The default path formats and writes outside the lock.
    std::string line = FormatLogLine(message);
    line.push_back('\n');
    // One write per line keeps lines from different threads whole.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void SetLogSinkForTesting(LogSink newSink) {
    std::lock_guard<std::mutex> guard(sinkMutex());
    sink() = std::move(newSink);
}

} // namespace platform
