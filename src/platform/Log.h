#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform {

// Writes one line to standard error: "YYYY-MM-DD HH:MM:SS.mmm mapsend[pid:tid] message".
// The message is written as it stands; it is never interpreted as a format.
void Log(std::string_view message);

// Formats the line that Log writes, without the trailing newline.
std::string FormatLogLine(std::string_view message);

// Tests capture log lines (the message only) instead of standard error. Pass nullptr to restore.
using LogSink = std::function<void(const std::string& message)>;
void SetLogSinkForTesting(LogSink sink);

} // namespace platform
