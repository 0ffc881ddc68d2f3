/*
 * Spawns a program with posix_spawn, wires its three standard streams to pipes, and waits for it.
 * RunProcess opens the pipes and lets the child receive only its ends through dup2 actions. It
 * then closes those ends in the parent, drains output and error until both reach end of file, and
 * only then reaps the child.
 */
#include "platform/Process.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

struct Pipe {
    int read = -1;
    int write = -1;
    bool open() {
        int fds[2];
        // O_CLOEXEC keeps these descriptors out of the child, except where a dup2 action copies
        // one onto 0, 1 or 2.
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return false;
        }
        read = fds[0];
        write = fds[1];
        return true;
    }
    void close() {
        for (int* fd : {&read, &write}) {
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
        }
    }
};

// Reads both pipes until the child has closed them.
void drain(int out, int err) {
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    int open = 2;
    char buffer[65536];
    while (open > 0) {
        // Waits with no timeout until either pipe has data or is closed.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        for (auto& fd : fds) {
            if (fd.fd >= 0 && (fd.revents & (POLLIN | POLLHUP | POLLERR))) {
                // A read of zero marks end of file; the loop ends once both pipes have reached it.
                if (::read(fd.fd, buffer, sizeof buffer) <= 0) {
                    fd.fd = -1;
                    --open;
                }
            }
        }
    }
}

} // namespace

std::optional<int> RunProcess(const std::string& path, const std::vector<std::string>& arguments) {
    Pipe in, out, err;
    if (!in.open() || !out.open() || !err.open()) {
        in.close();
        out.close();
        err.close();
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.read, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write, 1);
    posix_spawn_file_actions_adddup2(&actions, err.write, 2);

    std::vector<char*> argv;
    // The program path also serves as argv[0].
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in.read);
    in.read = -1;
    // Closes the write end of the input pipe, so the child reads end of file on its standard input
    // at once.
    in.close();
    ::close(out.write);
    out.write = -1;
    ::close(err.write);
    err.write = -1;
    if (spawned != 0) {
        out.close();
        err.close();
        return std::nullopt;
    }
    // Draining before waitpid lets the child finish writing instead of blocking on a full pipe.
    drain(out.read, err.read);
    out.close();
    err.close();
    int status = 0;
    // Retried when a signal interrupts the wait.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return std::nullopt;
        }
    }
    // A child ended by a signal gives nothing.
    if (!WIFEXITED(status)) {
        return std::nullopt;
    }
    return WEXITSTATUS(status);
}

} // namespace platform
