#pragma once

#include <string_view>

// The crash kit's logging entry points as this tool sees them. KVNNSLog writes a platform log
// line and a user-log line; KVNLog writes only the user log (model::SetUserLogSink), which has
// no sink in the tool, so its lines appear nowhere there.
void KVNNSLog(std::string_view message);
void KVNLog(std::string_view message);
