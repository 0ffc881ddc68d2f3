/*
 * Implements a small HTTP/1.1 server, optionally over TLS with OpenSSL, that reads one request per
 * connection, passes it to a handler and writes back the handler's response. start loads the
 * certificate and key when tls() is true, then binds and listens, records the port actually bound,
 * and launches an accept thread; each accepted socket gets its own thread running serve. serve
 * reads the header block and parses the request line and headers in arrival order. It then reads a
 * fixed-length or chunked body within maxBodyBytes and either answers with Connection: close or
 * drops the socket when the response asks for it. stop runs once: it shuts the listening socket to
 * end the accept loop, then joins every connection thread.
 */
#include "HttpServer.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace codemap {

// Header names compare case-insensitively, and when a name repeats, the first one in arrival order
// wins.
std::optional<std::string> HttpRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (::strcasecmp(key.c_str(), name.c_str()) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

// An unknown code still gets the phrase "Status", so the status line keeps its three fields.
std::string ReasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 408:
        return "Request Timeout";
    case 413:
        return "Payload Too Large";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Owns the SSL_CTX; freeing a null context does nothing, so a failed SSL_CTX_new is harmless here.
struct HttpServer::Tls {
    SSL_CTX* context = nullptr;
    ~Tls() { SSL_CTX_free(context); }
};

namespace {

// One accepted connection, plain or TLS.
class Connection {
public:
    Connection(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
    // Sends a TLS close notification, unless abort made the shutdown quiet, before freeing the
    // session, then closes the socket it owns.
    ~Connection() {
        if (ssl_) {
            SSL_shutdown(ssl_);
            SSL_free(ssl_);
        }
        ::close(fd_);
    }

    // TLS reads map every non-positive result to -1. Plain reads return 0 when the peer closes and
    // -1 on an error or a receive timeout, and callers treat both as the end.
    long read(char* buffer, std::size_t size) {
        if (ssl_) {
            const int n = SSL_read(ssl_, buffer, static_cast<int>(size));
            return n > 0 ? n : -1;
        }
        return ::recv(fd_, buffer, size, 0);
    }

    bool writeAll(const std::string& data) {
        std::size_t sent = 0;
        while (sent < data.size()) {
            const long n =
                ssl_ ? SSL_write(ssl_, data.data() + sent, static_cast<int>(data.size() - sent))
                     : ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            // Loops because send and SSL_write may write only part of the data; any zero or
            // negative result gives up.
            if (n <= 0) {
                return false;
            }
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Drops the connection without a TLS close notification, as a crashed peer would.
    void abort() {
        ::shutdown(fd_, SHUT_RDWR);
        // Takes effect in the destructor, whose SSL_shutdown then sends nothing; the socket
        // shutdown above already ends further reads and writes.
        if (ssl_) {
            SSL_set_quiet_shutdown(ssl_, 1);
        }
    }

private:
    int fd_;
    SSL* ssl_;
};

// Strips spaces and tabs at both ends; all-blank text becomes empty, and "  1 " gives "1".
std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Reads until the end of the header block; leftover body bytes stay in `buffer`.
bool readHead(Connection& connection, std::string& buffer, std::string& head) {
    char chunk[16384];
    for (;;) {
        // For example, with 200 bytes buffered and the blank line at offset 150, head is bytes 0
        // to 149, and the 46 bytes after the four-byte terminator stay as body.
        const auto end = buffer.find("\r\n\r\n");
        if (end != std::string::npos) {
            head = buffer.substr(0, end);
            buffer.erase(0, end + 4);
            return true;
        }
        // Header blocks over 64 KiB are refused; the check runs before each read, so the buffer
        // grows at most one chunk past the limit.
        if (buffer.size() > 65536) {
            return false;
        }
        const long n = connection.read(chunk, sizeof chunk);
        if (n <= 0) {
            return false;
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

bool parseHead(const std::string& head, HttpRequest& request) {
    // With no CRLF the head is only the request line, and the header loop below is skipped.
    std::size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const auto sp1 = requestLine.find(' ');
    // The method ends at the first space and the version starts after the last, so spaces in the
    // target are kept; a line with a single space is rejected.
    const auto sp2 = requestLine.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1) {
        return false;
    }
    request.method = requestLine.substr(0, sp1);
    request.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    request.version = requestLine.substr(sp2 + 1);
    // Every header line must have a colon that is not its first character, or the whole request is
    // refused; headers keep their order, duplicates and name case, and values are trimmed.
    while (lineEnd != std::string::npos) {
        const std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string line =
            head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const auto colon = line.find(':');
        if (colon == std::string::npos || colon == 0) {
            return false;
        }
        request.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
    }
    return true;
}

// Reads until buffer holds at least size bytes, never asking for more than is still missing; bytes
// already buffered count toward size.
bool readExactly(Connection& connection, std::string& buffer, std::size_t size) {
    char chunk[65536];
    while (buffer.size() < size) {
        const long n = connection.read(chunk, std::min(sizeof chunk, size - buffer.size()));
        if (n <= 0) {
            return false;
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
}

bool readChunked(Connection& connection, std::string& buffer, std::string& body,
                 std::size_t limit) {
    for (;;) {
        std::size_t lineEnd;
        // Asking readExactly for one byte more than is buffered reads at least one new byte per
        // pass until the size line is complete.
        while ((lineEnd = buffer.find("\r\n")) == std::string::npos) {
            if (!readExactly(connection, buffer, buffer.size() + 1)) {
                return false;
            }
        }
        // The chunk size is hexadecimal, and parsing stops at the first non-hex character, so
        // "1a;ext" gives 26.
        const std::size_t size = std::strtoul(buffer.substr(0, lineEnd).c_str(), nullptr, 16);
        buffer.erase(0, lineEnd + 2);
        // The limit is checked against the running body total before the chunk is read; the read
        // also takes the CRLF that follows the chunk data.
        if (body.size() + size > limit || !readExactly(connection, buffer, size + 2)) {
            return false;
        }
        body.append(buffer, 0, size);
        buffer.erase(0, size + 2);
        // A zero-size chunk ends the body; the two bytes after its size line were consumed above.
        if (size == 0) {
            return true;
        }
    }
}

// Content-Length is always computed from the body, and every response asks to close, matching
// serve's one request per connection.
std::string formatResponse(const HttpResponse& response) {
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " +
                      ReasonPhrase(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers) {
        out += name + ": " + value + "\r\n";
    }
    out +=
        "Content-Length: " + std::to_string(response.body.size()) + "\r\nConnection: close\r\n\r\n";
    return out + response.body;
}

} // namespace

HttpServer::HttpServer(Options options, Handler handler)
    : options_(std::move(options)), handler_(std::move(handler)) {}

HttpServer::~HttpServer() {
    // Joins the threads before the members go away, because those threads use this object.
    stop();
}

bool HttpServer::start(std::string& error) {
    // The TLS context is built before the socket, so a bad certificate or key fails start before
    // any socket is opened.
    if (tls()) {
        tls_ = std::make_unique<Tls>();
        tls_->context = SSL_CTX_new(TLS_server_method());
        if (!tls_->context ||
            SSL_CTX_use_certificate_chain_file(tls_->context, options_.certificateFile.c_str()) !=
                1 ||
            SSL_CTX_use_PrivateKey_file(tls_->context, options_.privateKeyFile.c_str(),
                                        SSL_FILETYPE_PEM) != 1) {
            error = "cannot load the TLS certificate or key";
            return false;
        }
    }
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 asks the kernel for any free port; getsockname below reads back the one chosen, which
    // port() then reports.
    address.sin_port = htons(static_cast<uint16_t>(options_.port));
    if (::inet_pton(AF_INET, options_.host.c_str(), &address.sin_addr) != 1 ||
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 64) != 0) {
        error = "cannot listen on " + options_.host + ":" + std::to_string(options_.port) + ": " +
                std::strerror(errno);
        return false;
    }
    socklen_t length = sizeof address;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Launched last, after port_ and the listening socket are ready.
    acceptThread_ = std::thread([this] { acceptLoop(); });
    return true;
}

void HttpServer::stop() {
    // exchange makes the rest of stop run only once, even when both a caller and the destructor
    // call it.
    if (stopping_.exchange(true)) {
        return;
    }
    // Shutting down the listening socket wakes the blocked accept so the loop sees stopping_ and
    // exits; the descriptor is closed only after the join.
    if (listenFd_ >= 0) {
        ::shutdown(listenFd_, SHUT_RDWR);
    }
    if (acceptThread_.joinable()) {
        acceptThread_.join();
    }
    if (listenFd_ >= 0) {
        ::close(listenFd_);
    }
    // The accept thread, the only other code that adds to connections_, has already been joined at
    // this point.
    std::lock_guard<std::mutex> guard(connectionsMutex_);
    for (auto& thread : connections_) {
        thread.join();
    }
    connections_.clear();
}

void HttpServer::acceptLoop() {
    while (!stopping_) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Any other accept failure is retried.
            if (stopping_ || errno == EINVAL || errno == EBADF) {
                return;
            }
            continue;
        }
        std::lock_guard<std::mutex> guard(connectionsMutex_);
        // Threads stay in the list until stop joins them, so the list holds one thread for every
        // connection accepted since start.
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

void HttpServer::serve(int fd) {
    // A 30-second receive timeout makes a stalled client fail the pending read rather than hold
    // its thread indefinitely.
    timeval timeout{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    SSL* ssl = nullptr;
    if (tls_) {
        ssl = SSL_new(tls_->context);
        SSL_set_fd(ssl, fd);
        // A failed handshake frees the session and closes the socket directly, since no Connection
        // owns them yet.
        if (SSL_accept(ssl) != 1) {
            SSL_free(ssl);
            ::close(fd);
            return;
        }
    }
    Connection connection(fd, ssl);
    std::string buffer, head;
    HttpRequest request;
    // A malformed or unreadable request gets no response at all; the Connection destructor closes
    // the socket.
    if (!readHead(connection, buffer, head) || !parseHead(head, request)) {
        return;
    }
    // Answers Expect: 100-continue, so a client waiting for permission sends the body at once.
    if (auto expect = request.header("Expect");
        expect && ::strcasecmp(expect->c_str(), "100-continue") == 0) {
        connection.writeAll("HTTP/1.1 100 Continue\r\n\r\n");
    }
    const auto encoding = request.header("Transfer-Encoding");
    // Chunked encoding takes precedence, and any Content-Length header is then ignored.
    if (encoding && ::strcasecmp(encoding->c_str(), "chunked") == 0) {
        if (!readChunked(connection, buffer, request.body, options_.maxBodyBytes)) {
            return;
        }
    } else {
        // A missing or non-numeric Content-Length reads as 0, which gives an empty body.
        const std::size_t length =
            std::strtoull(request.header("Content-Length").value_or("0").c_str(), nullptr, 10);
        if (length > options_.maxBodyBytes || !readExactly(connection, buffer, length)) {
            return;
        }
        // Bytes beyond the declared length are left out of the body.
        request.body = buffer.substr(0, length);
    }
    const HttpResponse response = handler_(request);
    // A dropped response sends nothing, so the client sees a failed connection instead of a
    // status.
    if (response.drop) {
        connection.abort();
        return;
    }
    connection.writeAll(formatResponse(response));
}

} // namespace codemap
