#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace codemap {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method;
    std::string target;
    std::string version;
    HeaderList headers; // in the order the client sent them
    std::string body;

    // First value of the header, name compared without regard to case.
    std::optional<std::string> header(const std::string& name) const;
};

struct HttpResponse {
    int status = 200;
    HeaderList headers;
    std::string body;
    bool drop = false; // close the connection without answering
};

// A small HTTP/1.1 server on one address, plain or TLS, that keeps the request exactly as it
// arrived (header order and bytes). One request per connection; the answer closes it.
class HttpServer {
public:
    struct Options {
        std::string host = "127.0.0.1";
        int port = 0;                // 0 picks a free port
        std::string certificateFile; // PEM chain; TLS when set
        std::string privateKeyFile;
        std::size_t maxBodyBytes = std::size_t{1} << 31;
    };
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    HttpServer(Options options, Handler handler);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    bool start(std::string& error);
    int port() const { return port_; }
    bool tls() const { return !options_.certificateFile.empty(); }
    void stop();

private:
    struct Tls;
    void acceptLoop();
    void serve(int fd);

    Options options_;
    Handler handler_;
    std::unique_ptr<Tls> tls_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptThread_;
    std::mutex connectionsMutex_;
    std::vector<std::thread> connections_;
};

std::string ReasonPhrase(int status);

} // namespace codemap
