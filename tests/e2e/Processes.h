#pragma once

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace e2e {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// The current environment with these variables set (an empty value removes the variable).
std::vector<std::string> Environment(const std::map<std::string, std::string>& changes);

// Runs a program to completion with its output captured through files.
Outcome Run(const std::string& program, const std::vector<std::string>& arguments,
            const std::vector<std::string>& environment, const std::string& scratch);

// A program left running in the background until stopped (or destroyed).
class Background {
public:
    Background(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& logFile);
    ~Background() { stop(); }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    void stop();

private:
    pid_t pid_ = -1;
};

// Log lines without the "date time mapsend[pid:tid] " prefix.
std::vector<std::string> Messages(const std::string& err);

} // namespace e2e
