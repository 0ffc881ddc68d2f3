#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace model {

// The crash-reporting kit's user log, which this tool never starts: lines written here go to
// the installed sink and are dropped when there is none (the tool's case).
void KVNLog(std::string_view message);

using UserLogSink = std::function<void(const std::string& message)>;
// Installs the sink (nullptr removes it). Safe to call from any thread.
void SetUserLogSink(UserLogSink sink);

} // namespace model
