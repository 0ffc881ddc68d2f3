/*
 * Keeps one process-wide flag reader behind a mutex: setting replaces it, and reading copies it
 * under the lock and then calls the copy.
 */
#include "network/KitPlatformHooks.h"

#include <mutex>

namespace network {

namespace {

std::mutex& ReaderMutex() {
    static std::mutex mutex;
    return mutex;
}

DebugFlagReader& Reader() {
    static DebugFlagReader reader;
    return reader;
}

} // namespace

void SetSharedInstanceDebugFlagReader(DebugFlagReader reader) {
    std::lock_guard<std::mutex> guard(ReaderMutex());
    Reader() = std::move(reader);
}

bool SharedInstanceDebugFlag() {
    DebugFlagReader reader;
    {
        std::lock_guard<std::mutex> guard(ReaderMutex());
        reader = Reader();
    }
    // The copy is called with the lock released, so a reader that registers a new reader cannot
    // deadlock; with no reader registered the flag reads as false.
    return reader ? reader() : false;
}

} // namespace network
