#include "support/net/TestServer.h"

#include <httplib.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <dirent.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace testnet {

namespace {

// Header under which KeepBodyRaw keeps the client's Content-Type for Record.
constexpr const char* kRawContentTypeHeader = "X-Test-Server-Original-Content-Type";

// Compares byte by byte with tolower; different lengths never match.
bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Gives -1 for families other than IPv4 and IPv6, so such descriptors never match a port.
int PortOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    }
    return -1;
}

// The server-side socket of the connection from the given client port.
int FindServerSocket(int serverPort, int clientPort) {
    // Plain connections are found by scanning this process's descriptors for one whose local port
    // is the server's and whose peer port is the client's.
    DIR* directory = opendir("/proc/self/fd");
    if (directory == nullptr) {
        return -1;
    }
    int found = -1;
    while (dirent* entry = readdir(directory)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips entries that are not wholly numeric, such as "." and "..".
        if (end == entry->d_name || *end != '\0') {
            continue;
        }
        sockaddr_storage local{};
        sockaddr_storage peer{};
        socklen_t localLength = sizeof local;
        socklen_t peerLength = sizeof peer;
        if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &localLength) ==
                0 &&
            getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peerLength) ==
                0 &&
            PortOf(local) == serverPort && PortOf(peer) == clientPort) {
            found = static_cast<int>(fd);
            break;
        }
    }
    closedir(directory);
    return found;
}

void DropConnection(const httplib::Request& request, int serverPort) {
    int fd = -1;
    if (request.ssl != nullptr) {
        fd = SSL_get_fd(request.ssl);
    } else {
        fd = FindServerSocket(serverPort, request.remote_port);
    }
    // shutdown ends both directions without releasing the descriptor, which the library still
    // holds and closes itself.
    if (fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
    }
}

// Multipart bodies would otherwise be parsed into parts; tests need the raw bytes.
httplib::Server::HandlerResponse KeepBodyRaw(const httplib::Request& constRequest,
                                             httplib::Response&) {
    auto& request = const_cast<httplib::Request&>(constRequest);
    auto it = request.headers.find("Content-Type");
    if (it != request.headers.end()) {
        std::string value = it->second;
        request.headers.erase(it);
        request.headers.emplace(kRawContentTypeHeader, value);
        // With the body marked octet-stream, the library keeps it as one block instead of
        // splitting it into parts.
        request.headers.emplace("Content-Type", "application/octet-stream");
    }
    // Unhandled lets routing go on to the registered route.
    return httplib::Server::HandlerResponse::Unhandled;
}

TestRequest Record(const httplib::Request& request) {
    TestRequest recorded;
    recorded.method = request.method;
    recorded.target = request.target;
    recorded.path = request.path;
    recorded.body = request.body;
    std::optional<std::string> rawContentType;
    // Drops the library's address and port entries and the substituted Content-Type; the original
    // Content-Type is then appended last, so its position differs from the order on the wire.
    for (const auto& [name, value] : request.headers) {
        if (name == kRawContentTypeHeader) {
            rawContentType = value;
        } else if (!SameName(name, "Content-Type") && !SameName(name, "REMOTE_ADDR") &&
                   !SameName(name, "REMOTE_PORT") && !SameName(name, "LOCAL_ADDR") &&
                   !SameName(name, "LOCAL_PORT")) {
            recorded.headers.emplace_back(name, value);
        }
    }
    if (rawContentType) {
        recorded.headers.emplace_back("Content-Type", *rawContentType);
    }
    return recorded;
}

// Gives access to the listening socket, whose backlog the library keeps tiny: tests open dozens of
// connections at once, and a full backlog costs each dropped one a second-long SYN retry.
template <class Base> class ListeningServer : public Base {
public:
    using Base::Base;
    // Calling listen again on the bound socket only raises its backlog to 256.
    void widenBacklog() { ::listen(this->svr_sock_, 256); }
};

} // namespace

std::optional<std::string> TestRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (SameName(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

std::unique_ptr<TestServer> TestServer::StartHTTP(TestHandler handler,
                                                  std::chrono::seconds keepAlive) {
    auto plain = std::make_unique<ListeningServer<httplib::Server>>();
    auto* raw = plain.get();
    std::unique_ptr<TestServer> server(
        new TestServer(std::move(plain), false, [raw] { raw->widenBacklog(); }));
    server->handler_ = std::move(handler);
    server->start(keepAlive);
    return server;
}

std::unique_ptr<TestServer> TestServer::StartHTTPS(const ServerIdentity& identity,
                                                   TestHandler handler,
                                                   std::chrono::seconds keepAlive) {
    // identity is captured by copy, so its shared pointers keep the certificate, key and
    // intermediates alive while the context is set up.
    auto setup = [identity](SSL_CTX& context) {
        if (SSL_CTX_use_certificate(&context, identity.certificate.get()) != 1 ||
            SSL_CTX_use_PrivateKey(&context, identity.key.get()) != 1) {
            return false;
        }
        for (const auto& intermediate : identity.chain) {
            if (SSL_CTX_add1_chain_cert(&context, intermediate.get()) != 1) {
                return false;
            }
        }
        return true;
    };
    auto ssl = std::make_unique<ListeningServer<httplib::SSLServer>>(setup);
    if (!ssl->is_valid()) {
        throw std::runtime_error("TLS server setup failed");
    }
    auto* raw = ssl.get();
    std::unique_ptr<TestServer> server(
        new TestServer(std::move(ssl), true, [raw] { raw->widenBacklog(); }));
    server->handler_ = std::move(handler);
    server->start(keepAlive);
    return server;
}

TestServer::TestServer(std::unique_ptr<httplib::Server> server, bool tls,
                       std::function<void()> widenBacklog)
    : server_(std::move(server)), tls_(tls), widenBacklog_(std::move(widenBacklog)) {}

// Stopping first keeps the listener thread from running routes that use this object after it is
// gone.
TestServer::~TestServer() {
    stop();
}

void TestServer::start(std::chrono::seconds keepAlive) {
    // Many parallel connections in tests; idle keep-alive connections must not hold every worker.
    server_->new_task_queue = [] {
        // Each open connection, idle or not, takes a pool thread, hence 64.
        return new httplib::ThreadPool(64);
    };
    server_->set_keep_alive_timeout(keepAlive.count());
    server_->set_pre_routing_handler(KeepBodyRaw);
    auto route = [this](const httplib::Request& request, httplib::Response& response) {
        const TestRequest recorded = Record(request);
        {
            std::lock_guard<std::mutex> guard(mutex_);
            requests_.push_back(recorded);
        }
        changed_.notify_all();
        const TestReply reply = nextReply(recorded);
        // A stop during the delay, or a BeforeResponse drop, closes the connection without sending
        // anything.
        if (!sleepUnlessStopped(reply.delay) || reply.drop == TestReply::Drop::BeforeResponse) {
            DropConnection(request, port_);
            return;
        }
        response.status = reply.status;
        for (const auto& [name, value] : reply.headers) {
            response.set_header(name, value);
        }
        if (reply.drop == TestReply::Drop::DuringBody) {
            const std::string body = reply.body;
            // The provider announces the full length but writes half and returns false, so the
            // library aborts mid-body: a 10-byte body announces 10 bytes and sends 5; the body is
            // captured by copy because the provider runs after route returns.
            response.set_content_provider(
                body.size(), response.get_header_value("Content-Type"),
                [body](std::size_t, std::size_t, httplib::DataSink& sink) {
                    sink.write(body.data(), body.size() / 2);
                    return false;
                });
            return;
        }
        response.body = reply.body;
    };
    // Every path under each listed method reaches the same route.
    const std::string all = ".*";
    server_->Get(all, route);
    server_->Post(all, route);
    server_->Put(all, route);
    server_->Patch(all, route);
    server_->Delete(all, route);
    server_->Options(all, route);
    // Port 0 lets the system choose; a value of zero or less means binding failed.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        throw std::runtime_error("test server could not bind to 127.0.0.1");
    }
    widenBacklog_();
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only takes effect on a running server.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // After ten seconds it stops waiting without throwing.
    while (!server_->is_running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::string TestServer::baseURL() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void TestServer::setHandler(TestHandler handler) {
    std::lock_guard<std::mutex> guard(mutex_);
    handler_ = std::move(handler);
}

void TestServer::enqueue(TestReply reply) {
    std::lock_guard<std::mutex> guard(mutex_);
    script_.push_back(std::move(reply));
}

void TestServer::enqueue(std::vector<TestReply> replies) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto& reply : replies) {
        script_.push_back(std::move(reply));
    }
}

// Scripted replies come first and are used in order; the handler is copied under the lock and
// called outside it, and with neither a default TestReply is sent.
TestReply TestServer::nextReply(const TestRequest& request) {
    TestHandler handler;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!script_.empty()) {
            TestReply reply = std::move(script_.front());
            script_.pop_front();
            return reply;
        }
        handler = handler_;
    }
    return handler ? handler(request) : TestReply{};
}

bool TestServer::sleepUnlessStopped(std::chrono::milliseconds delay) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (delay.count() > 0) {
        // Sleeps for the delay but wakes early once stop() sets stopping_; false means the server
        // is stopping.
        changed_.wait_for(lock, delay, [this] { return stopping_; });
    }
    return !stopping_;
}

std::vector<TestRequest> TestServer::requests() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return requests_;
}

std::size_t TestServer::requestCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return requests_.size();
}

bool TestServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // False on timeout; route notifies after each recorded request.
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void TestServer::stop() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // A repeated call returns once stopping is set and the thread has been joined.
        if (stopping_ && !thread_.joinable()) {
            return;
        }
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) {
        // server_->stop() ends listen_after_bind, so the join can finish.
        server_->stop();
        thread_.join();
    }
}

// Binds port 0 on loopback to learn a free port, then closes the socket; the port is only known to
// be free at that moment, and -1 means binding or lookup failed.
int UnusedLocalPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

} // namespace testnet
