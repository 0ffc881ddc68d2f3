/*
 * Runs a program as a child process, collects its output, and strips the logging prefix from its
 * standard error. RunProcess reserves a unique name with mkstemp and has the child's descriptors 1
 * and 2 opened on two files derived from that name. It then waits for the child, reads both files
 * and deletes all three. LogMessages splits the captured error text into messages.
 */
#include "Subprocess.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace clitest {

namespace {

// Binary mode, so the bytes come back unchanged.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// mkstemp creates the file to claim a unique name and it is closed at once; the tag is appended,
// so callers get a path beside the reserved file.
std::string TempPath(const char* tag) {
    char pattern[] = "/tmp/mapsend-cli-test-XXXXXX";
    int fd = mkstemp(pattern);
    if (fd < 0) {
        throw std::runtime_error("mkstemp failed");
    }
    close(fd);
    return std::string(pattern) + tag;
}

} // namespace

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments) {
    // Files rather than pipes: no risk of a full pipe blocking the child.
    const std::string base = TempPath("");
    const std::string outPath = base + ".out";
    const std::string errPath = base + ".err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output goes to outPath and standard error to errPath; both are created or truncated
    // with owner-only permissions.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The program is taken as a path, with no search and no shell; the child inherits this
    // process's environment.
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ProcessResult result;
    if (rc == 0) {
        int status = 0;
        // Retried when a signal interrupts the wait. exitStatus stays -1 if spawning failed or the
        // child ended by a signal.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    result.out = ReadAll(outPath);
    result.err = ReadAll(errPath);
    std::remove(outPath.c_str());
    std::remove(errPath.c_str());
    std::remove(base.c_str());
    return result;
}

std::vector<std::string> LogMessages(const std::string& err) {
    // Static, so the pattern compiles once. The ^ anchors it at the start of the line, so a
    // matching text later in a line is left alone.
    static const std::regex prefix(
        R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} mapsend\[\d+:\d+\] )");
    std::vector<std::string> messages;
    std::istringstream lines(err);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch match;
        if (std::regex_search(line, match, prefix)) {
            messages.push_back(match.suffix());
        } else {
            messages.push_back("<no prefix>" + line);
        }
    }
    return messages;
}

} // namespace clitest
