/*
 * Starts child processes for the end-to-end tests with an explicit environment and their output
 * sent to files. Run waits for a child and returns its exit status and both outputs. Background
 * holds a long-lived child until stop sends it SIGTERM and reaps it. Environment builds a child
 * environment from this process's own with named changes, and Messages strips the logging prefix
 * from captured error text.
 */
#include "Processes.h"

#include "platform/Files.h"

#include <csignal>
#include <fcntl.h>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace e2e {

namespace {

// The pointers borrow the strings' buffers, so the result must not outlive them; the list ends
// with the null entry that posix_spawn expects.
std::vector<char*> pointers(const std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (const auto& s : strings) {
        out.push_back(const_cast<char*>(s.c_str()));
    }
    out.push_back(nullptr);
    return out;
}

pid_t spawn(const std::string& program, const std::vector<std::string>& arguments,
            const std::vector<std::string>& environment, const std::string& outFile,
            const std::string& errFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is /dev/null, so a child that reads input gets end of file at once.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto args = pointers(argv);
    auto env = pointers(environment);
    pid_t pid = -1;
    // A failed posix_spawn yields -1, which both callers treat as no process.
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), env.data()) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

} // namespace

std::vector<std::string> Environment(const std::map<std::string, std::string>& changes) {
    std::vector<std::string> out;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        // The name is everything before the first "="; an entry without one counts as a name in
        // full.
        const std::string name = text.substr(0, text.find('='));
        if (changes.count(name) == 0) {
            out.push_back(text);
        }
    }
    // Changes come after the inherited entries, in name order. An empty value only removes the
    // variable.
    for (const auto& [name, value] : changes) {
        if (!value.empty()) {
            out.push_back(name + "=" + value);
        }
    }
    return out;
}

Outcome Run(const std::string& program, const std::vector<std::string>& arguments,
            const std::vector<std::string>& environment, const std::string& scratch) {
    Outcome outcome;
    const std::string outFile = scratch + "/run.out";
    const std::string errFile = scratch + "/run.err";
    const pid_t pid = spawn(program, arguments, environment, outFile, errFile);
    // On a failed spawn the outcome is returned untouched, and no files are read.
    if (pid < 0) {
        return outcome;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Only a normal exit gives an exit code; a child ended by a signal gives -1.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = platform::ReadFile(outFile).value_or("");
    outcome.err = platform::ReadFile(errFile).value_or("");
    platform::RemoveFile(outFile);
    platform::RemoveFile(errFile);
    return outcome;
}

Background::Background(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& logFile) {
    // The child's standard output goes to logFile and its errors to logFile.err; it runs with this
    // process's environment unchanged.
    pid_ = spawn(program, arguments, Environment({}), logFile, logFile + ".err");
}

void Background::stop() {
    // pid_ is -1 after a stop or a failed spawn, so a second stop does nothing.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

std::vector<std::string> Messages(const std::string& err) {
    static const std::regex prefix(
        R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} mapsend\[\d+:\d+\] )");
    std::vector<std::string> lines;
    std::istringstream in(err);
    std::string line;
    while (std::getline(in, line)) {
        // Unlike LogMessages in the command tests, a line without the prefix is kept as it is,
        // with no marker.
        lines.push_back(std::regex_replace(line, prefix, ""));
    }
    return lines;
}

} // namespace e2e
