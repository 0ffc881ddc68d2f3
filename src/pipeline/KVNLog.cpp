#include "pipeline/KVNLog.h"

#include "platform/Log.h"

void KVNNSLog(std::string_view message) {
    platform::Log(message);
}

void KVNLog(std::string_view /*message*/) {}
