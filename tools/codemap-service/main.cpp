// A local stand-in for the code-mapping service: accepts uploads on 127.0.0.1, checks them
// strictly, stores what it received and answers as scripted.
#include "HttpServer.h"
#include "Script.h"
#include "Upload.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

namespace {

struct Options {
    codemap::HttpServer::Options server;
    std::string storeDirectory;
    std::string script;
    std::string portFile;
    int maxRequests = 0;        // stop after this many requests (0: no limit)
    int lifetimeSeconds = 3600; // stop by itself after this long
};

void usage() {
    std::fprintf(stderr,
                 "usage: codemap-service --store DIR [--port N] [--tls-cert PEM --tls-key PEM]\n"
                 "                       [--script 503/0.05,429,drop,404] [--port-file FILE]\n"
                 "                       [--max-requests N] [--lifetime SECONDS]\n");
}

// Every flag takes exactly one value, so a flag given last with no value, or an unknown flag,
// makes parsing fail. Numbers go through atoi, so text that is not a number becomes 0. The result
// requires --store, and requires the two TLS files to be given together or not at all.
bool parseArguments(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            return false;
        }
        const std::string value = argv[++i];
        if (arg == "--store") {
            options.storeDirectory = value;
        } else if (arg == "--port") {
            options.server.port = std::atoi(value.c_str());
        } else if (arg == "--tls-cert") {
            options.server.certificateFile = value;
        } else if (arg == "--tls-key") {
            options.server.privateKeyFile = value;
        } else if (arg == "--script") {
            options.script = value;
        } else if (arg == "--port-file") {
            options.portFile = value;
        } else if (arg == "--max-requests") {
            options.maxRequests = std::atoi(value.c_str());
        } else if (arg == "--lifetime") {
            options.lifetimeSeconds = std::atoi(value.c_str());
        } else {
            return false;
        }
    }
    return !options.storeDirectory.empty() &&
           options.server.certificateFile.empty() == options.server.privateKeyFile.empty();
}

class Service {
public:
    Service(Options options, std::vector<codemap::ScriptedAnswer> script)
        : options_(std::move(options)), script_(std::move(script)) {}

    // The number is taken under the lock, so each request gets a distinct number counting from 1.
    // Requests 1 to script_.size() take their scripted answer; later ones keep the default 201.
    // respond runs outside the lock so that concurrent connections do not wait on each other.
    codemap::HttpResponse handle(const codemap::HttpRequest& request) {
        int number;
        codemap::ScriptedAnswer answer;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            number = ++requests_;
            if (static_cast<std::size_t>(number) <= script_.size()) {
                answer = script_[static_cast<std::size_t>(number) - 1];
            }
        }
        codemap::HttpResponse response = respond(number, request, answer);
        {
            std::lock_guard<std::mutex> guard(mutex_);
            // A rejected request also counts toward the limit, because its number was assigned
            // above.
            if (options_.maxRequests > 0 && number >= options_.maxRequests) {
                done_ = true;
                changed_.notify_all();
            }
        }
        return response;
    }

    // Waits until the request limit or the lifetime is reached, or a signal arrives.
    void wait(const volatile std::sig_atomic_t& interrupted) {
        // The lifetime counts from when wait is called.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(options_.lifetimeSeconds);
        std::unique_lock<std::mutex> lock(mutex_);
        while (!done_ && !interrupted && std::chrono::steady_clock::now() < deadline) {
            // The 100 ms timeout lets the loop notice the signal flag and the deadline, since a
            // signal handler only sets the flag and cannot notify the condition variable.
            changed_.wait_for(lock, std::chrono::milliseconds(100));
        }
    }

private:
    codemap::HttpResponse respond(int number, const codemap::HttpRequest& request,
                                  const codemap::ScriptedAnswer& answer) {
        const codemap::Upload upload = codemap::CheckUpload(request);
        char name[32];
        // Gives directory names such as 0001 and 0042. Numbers beyond 9999 simply produce wider
        // names.
        std::snprintf(name, sizeof name, "%04d", number);
        const std::string directory = options_.storeDirectory + "/" + name;
        std::string error;
        std::vector<std::string> problems = upload.problems;
        // Only a request with no problems is stored. A rejected request always gets 400, whatever
        // its scripted answer says, and nothing is stored for it.
        if (problems.empty() && !codemap::StoreUpload(request, upload, directory, error)) {
            problems.push_back(error);
        }
        codemap::HttpResponse response;
        if (!problems.empty()) {
            response.status = 400;
            response.headers.emplace_back("Content-Type", "text/plain");
            for (const auto& problem : problems) {
                response.body += problem + "\n";
            }
            report(number, upload, request, "400 rejected: " + problems.front());
            return response;
        }
        // A dropped answer still stores the upload; the connection is then closed without any
        // reply.
        response.drop = answer.drop;
        response.status = answer.status;
        response.headers.emplace_back("Content-Type", "application/json");
        response.headers.emplace_back("X-Request-Id", "local-" + std::string(name));
        if (answer.retryAfter) {
            response.headers.emplace_back("Retry-After", *answer.retryAfter);
        }
        // 204 and 304 get an empty body; every other status gets an empty JSON object.
        response.body = answer.status == 204 || answer.status == 304 ? "" : "{}";
        report(number, upload, request,
               answer.drop ? "dropped" : std::to_string(answer.status) + " -> " + directory);
        return response;
    }

    void report(int number, const codemap::Upload& upload, const codemap::HttpRequest& request,
                const std::string& outcome) {
        std::string executables;
        for (const auto& [key, value] : upload.fields) {
            if (key == "code_mapping[executables][][arch]") {
                executables += (executables.empty() ? "" : " ") + value;
            }
        }
        // A separate mutex means printing never holds the lock used for request counting.
        std::lock_guard<std::mutex> guard(printMutex_);
        std::printf("upload %d: %s %s [%s] %zu bytes: %s\n", number, upload.platform.c_str(),
                    upload.type.c_str(), executables.c_str(), request.body.size(), outcome.c_str());
        std::fflush(stdout);
    }

    Options options_;
    std::vector<codemap::ScriptedAnswer> script_;
    std::mutex mutex_;
    std::mutex printMutex_;
    std::condition_variable changed_;
    int requests_ = 0;
    bool done_ = false;
};

// Set only by the signal handlers and polled by Service::wait.
volatile std::sig_atomic_t gInterrupted = 0;

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseArguments(argc, argv, options)) {
        usage();
        return 2;
    }
    std::string error;
    // An empty --script gives an empty list, so every request is answered 201.
    auto script = codemap::ParseScript(options.script, error);
    if (!script) {
        std::fprintf(stderr, "codemap-service: %s\n", error.c_str());
        return 2;
    }
    Service service(options, *script);
    codemap::HttpServer server(
        options.server, [&service](const codemap::HttpRequest& r) { return service.handle(r); });
    if (!server.start(error)) {
        std::fprintf(stderr, "codemap-service: %s\n", error.c_str());
        return 1;
    }
    // Lambdas without captures convert to the plain function pointers that std::signal needs.
    std::signal(SIGINT, [](int) { gInterrupted = 1; });
    std::signal(SIGTERM, [](int) { gInterrupted = 1; });
    // With SIGPIPE ignored, writing to a peer that has closed its socket returns an error instead
    // of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    if (!options.portFile.empty()) {
        // Written after start, so the file holds the port actually bound even when port 0 asked
        // for a free one.
        std::ofstream(options.portFile) << server.port() << '\n';
    }
    std::printf("listening on %s://127.0.0.1:%d\n", server.tls() ? "https" : "http", server.port());
    std::fflush(stdout);
    // Blocks until the request limit, the lifetime or a signal, then stops the server before main
    // returns.
    service.wait(gInterrupted);
    server.stop();
    return 0;
}
