/*
 * Both entry points pass the message unchanged, and KVNNSLog writes the platform line first.
 */
#include "pipeline/KVNLog.h"

#include "model/UserLog.h"
#include "platform/Log.h"

void KVNNSLog(std::string_view message) {
    platform::Log(message);
    model::KVNLog(message);
}

void KVNLog(std::string_view message) {
    model::KVNLog(message);
}
