#pragma once

#include "network/HTTPHeaders.h"
#include "network/Security.h"
#include "network/URLRequest.h"
#include "platform/Error.h"

#include <cstdio>
#include <curl/curl.h>
#include <functional>
#include <memory>
#include <string>

typedef struct x509_store_ctx_st X509_STORE_CTX;

namespace network {

// Once per process, before the first handle.
void EnsureCurlGlobalInit();

struct CurlTransferSettings {
    TrustStoreLocations trustStore;
    // Upper bound on the whole transfer in seconds; 0 for none.
    double resourceTimeout = 0;
};

// One request on one libcurl easy handle: the options every session uses, the request's headers
// and body, and the response headers as they arrive. Used by one thread at a time.
class CurlTransfer {
public:
    // Receives body bytes; returning false fails the transfer.
    using DataSink = std::function<bool(const char* bytes, std::size_t length)>;
    // Decides the server's certificate chain when a TLS connection is set up; returns 1 to accept.
    using TrustDecider = std::function<int(X509_STORE_CTX* context)>;
    // Polled during the transfer; true stops it.
    using AbortCheck = std::function<bool()>;

    CurlTransfer(URLRequest request, CurlTransferSettings settings);
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    // Sets the handle up; returns the error to complete with when the request cannot be sent.
    // Without a decider, certificates get libcurl's standard verification.
    platform::ErrorPtr prepare(DataSink sink, TrustDecider decider, AbortCheck abortCheck);

    CURL* handle() const { return easy_; }
    const URLRequest& request() const { return request_; }

    // The latest response's status and headers; null before any status line arrived.
    URLResponsePtr response() const;
    platform::ErrorPtr errorFor(CURLcode code) const;
    // The URL being transferred now (changes with redirects), its host and port.
    std::string currentURL() const;
    std::string currentHost() const;
    int currentPort() const;

    // The standard evaluation with the connection's trust store and the host name check.
    static int DefaultServerTrustEvaluation(X509_STORE_CTX* context, const std::string& host);
    // The server's chain (its own certificate first) from a verification context.
    static std::vector<CertificatePtr> PeerChain(X509_STORE_CTX* context);

private:
    static std::size_t HeaderCallback(char* buffer, std::size_t size, std::size_t count,
                                      void* self);
    static std::size_t WriteCallback(char* buffer, std::size_t size, std::size_t count, void* self);
    static std::size_t ReadCallback(char* buffer, std::size_t size, std::size_t count, void* self);
    static int ProgressCallback(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    static CURLcode SslContextCallback(CURL* easy, void* sslContext, void* self);
    static int VerifyCallback(X509_STORE_CTX* context, void* self);

    platform::ErrorPtr setBody();
    void setHeaders();
    void setTimeouts();
    void setTrust(bool hook);
    void addHeaderLine(std::string_view line);

    URLRequest request_;
    CurlTransferSettings settings_;
    CURL* easy_ = nullptr;
    curl_slist* headerList_ = nullptr;
    std::FILE* bodyFile_ = nullptr;
    char errorBuffer_[CURL_ERROR_SIZE] = {0};
    HTTPHeaders responseHeaders_;
    std::string lastHeaderName_;
    DataSink sink_;
    TrustDecider decider_;
    AbortCheck abortCheck_;
};

} // namespace network
