#pragma once

#include <optional>
#include <string>
#include <vector>

namespace codemap {

// One scripted answer: a status with an optional Retry-After value, or a dropped connection.
struct ScriptedAnswer {
    int status = 201;
    std::optional<std::string> retryAfter;
    bool drop = false;
};

// Parses "503/0.05,429,drop,404": answers for the first requests, in order; every request
// after them gets 201.
std::optional<std::vector<ScriptedAnswer>> ParseScript(const std::string& text, std::string& error);

} // namespace codemap
