#pragma once

#include "support/net/TestPKI.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace testnet {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as the server received it; the body is the raw bytes, multipart or not.
struct TestRequest {
    std::string method;
    std::string target; // path and query
    std::string path;
    HeaderList headers; // sorted by name, not in arrival order
    std::string body;

    std::optional<std::string> header(const std::string& name) const;
};

struct TestReply {
    enum class Drop {
        None,
        BeforeResponse, // close the connection without answering
        DuringBody,     // send the headers and half the body, then close
    };

    int status = 200;
    HeaderList headers;
    std::string body;
    std::chrono::milliseconds delay{0};
    Drop drop = Drop::None;

    static TestReply Status(int status, std::string body = {}) {
        TestReply reply;
        reply.status = status;
        reply.body = std::move(body);
        return reply;
    }
    TestReply& header(std::string name, std::string value) {
        headers.emplace_back(std::move(name), std::move(value));
        return *this;
    }
};

using TestHandler = std::function<TestReply(const TestRequest&)>;

// An HTTP or HTTPS server on 127.0.0.1 and a free port, answering every method and path. Replies
// come from the queued script first, then from the handler (default: 200, empty body). It stops
// when destroyed; delayed replies are cut short then.
class TestServer {
public:
    // Idle keep-alive connections are closed after this long. Short by default so that stopping
    // is quick (the server waits for idle connections to time out); a client that reuses a
    // connection just as the server closes it sees the connection lost, so tests whose idle gaps
    // may approach the default under load choose a longer one.
    static constexpr std::chrono::seconds kDefaultKeepAlive{1};

    static std::unique_ptr<TestServer>
    StartHTTP(TestHandler handler = {}, std::chrono::seconds keepAlive = kDefaultKeepAlive);
    static std::unique_ptr<TestServer>
    StartHTTPS(const ServerIdentity& identity, TestHandler handler = {},
               std::chrono::seconds keepAlive = kDefaultKeepAlive);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    int port() const { return port_; }
    bool isTLS() const { return tls_; }
    // "http://127.0.0.1:<port>" or "https://...".
    std::string baseURL() const;
    std::string url(const std::string& path) const { return baseURL() + path; }

    void setHandler(TestHandler handler);
    void enqueue(TestReply reply);
    void enqueue(std::vector<TestReply> replies);

    std::vector<TestRequest> requests() const;
    std::size_t requestCount() const;
    // Waits (bounded) until at least `count` requests have arrived.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

    void stop();

private:
    TestServer(std::unique_ptr<httplib::Server> server, bool tls,
               std::function<void()> widenBacklog);
    void start(std::chrono::seconds keepAlive);
    TestReply nextReply(const TestRequest& request);
    bool sleepUnlessStopped(std::chrono::milliseconds delay);

    std::unique_ptr<httplib::Server> server_;
    bool tls_;
    std::function<void()> widenBacklog_;
    int port_ = 0;
    std::thread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    TestHandler handler_;
    std::deque<TestReply> script_;
    std::vector<TestRequest> requests_;
};

// A loopback port on which nothing listens (connections are refused).
int UnusedLocalPort();

} // namespace testnet
