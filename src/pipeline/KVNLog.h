#pragma once

#include <string_view>

// The crash kit's logging entry points as this tool sees them. KVNNSLog writes a platform log
// line (and would also go to the crash kit's user log, which never runs in the tool); KVNLog
// writes only to that user log, so its lines appear nowhere here.
void KVNNSLog(std::string_view message);
void KVNLog(std::string_view message);
