/*
 * Wraps one libcurl easy handle for a single request. prepare sets the common options, timeouts,
 * TLS trust, body and headers; the caller then drives the handle with curl_easy_perform or a multi
 * handle. During the transfer libcurl calls the static callbacks with this object as user data:
 * header lines build responseHeaders_, body bytes go to the sink, the progress callback polls the
 * abort check and, with a decider, OpenSSL's chain verification is routed through it. The object
 * must therefore stay at its address until libcurl is done with the handle.
 */
#include "network/CurlTransfer.h"

#include "network/URLError.h"

#include <arpa/inet.h>
#include <cmath>
#include <mutex>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>

namespace network {

namespace {

constexpr long kMaximumRedirects = 16;

// The leading side drops only spaces and tabs, the trailing side also CR and LF, so a raw header
// line loses its line ending here.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

std::string URLPart(const std::string& url, CURLUPart part) {
    CURLU* handle = curl_url();
    std::string value;
    char* text = nullptr;
    if (handle != nullptr && curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(handle, part, &text, part == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0) ==
            CURLUE_OK) {
        value = text;
    }
    curl_free(text);
    curl_url_cleanup(handle);
    return value;
}

// The 16-byte buffer fits an IPv6 address; brackets must already be stripped, since "[::1]" parses
// as neither form.
bool IsIPAddress(const std::string& host) {
    unsigned char buffer[16];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

} // namespace

void EnsureCurlGlobalInit() {
    static std::once_flag once;
    // call_once makes the first caller run the global set-up and any concurrent caller wait until
    // it has finished.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlTransfer::CurlTransfer(URLRequest request, CurlTransferSettings settings)
    : request_(std::move(request)), settings_(std::move(settings)) {
    EnsureCurlGlobalInit();
    // A failed init leaves easy_ null; prepare then returns URLErrorUnknown and the destructor
    // skips the cleanup.
    easy_ = curl_easy_init();
}

// The header list and the body file are released only here, because libcurl reads both for as long
// as the handle transfers.
CurlTransfer::~CurlTransfer() {
    if (easy_ != nullptr) {
        curl_easy_cleanup(easy_);
    }
    curl_slist_free_all(headerList_);
    if (bodyFile_ != nullptr) {
        std::fclose(bodyFile_);
    }
}

platform::ErrorPtr CurlTransfer::prepare(DataSink sink, TrustDecider decider,
                                         AbortCheck abortCheck) {
    if (easy_ == nullptr) {
        return MakeURLError(URLErrorUnknown, request_.URL());
    }
    sink_ = std::move(sink);
    decider_ = std::move(decider);
    abortCheck_ = std::move(abortCheck);
    curl_easy_setopt(easy_, CURLOPT_URL, request_.URL().c_str());
    // Keeps libcurl from using signals for its timeouts, since transfers run on worker threads.
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    // Only HTTP and HTTPS are allowed, for the first request and for every redirect target up to
    // the redirect limit.
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, kMaximumRedirects);
    // Headers of a proxy CONNECT response are not passed to HeaderCallback, so they cannot mix
    // into the server's headers.
    curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errorBuffer_);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlTransfer::HeaderCallback);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlTransfer::WriteCallback);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    // Progress reporting must be on, or ProgressCallback, and with it the abort check, would never
    // run.
    curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &CurlTransfer::ProgressCallback);
    curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(easy_, CURLOPT_PRIVATE, this);
    setTimeouts();
    setTrust(static_cast<bool>(decider_));
    if (auto error = setBody()) {
        return error;
    }
    setHeaders();
    return nullptr;
}

void CurlTransfer::setTimeouts() {
    // A zero, negative or non-finite interval falls back to the default. With 30 the connection
    // must be set up within 30000 ms and a transfer moving under one byte per second for 30 s is
    // aborted; with 0.2 the connect limit is 200 ms and the stall limit rounds up to 1 s.
    double idle = request_.timeoutInterval();
    if (!std::isfinite(idle) || idle <= 0) {
        idle = kURLRequestDefaultTimeoutInterval;
    }
    // The request's interval limits the connection set-up and any stretch without progress.
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::ceil(idle * 1000)));
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME,
                     std::max(1L, static_cast<long>(std::ceil(idle))));
    const double total = settings_.resourceTimeout;
    // The whole-transfer limit applies only when positive, finite and under 1e9 seconds; the
    // default 0 leaves the transfer without an overall bound.
    if (std::isfinite(total) && total > 0 && total < 1e9) {
        curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(std::ceil(total * 1000)));
    }
}

// Peer verification stays on in both branches; only where the host name is checked changes. A CA
// file or directory, when set, serves as the trust anchors.
void CurlTransfer::setTrust(bool hook) {
    if (settings_.trustStore.caFile) {
        curl_easy_setopt(easy_, CURLOPT_CAINFO, settings_.trustStore.caFile->c_str());
    }
    if (settings_.trustStore.caPath) {
        curl_easy_setopt(easy_, CURLOPT_CAPATH, settings_.trustStore.caPath->c_str());
    }
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
    // Installing the SSL context hook can fail on a TLS backend that lacks it; the transfer then
    // falls back to libcurl's own checks.
    if (hook &&
        curl_easy_setopt(easy_, CURLOPT_SSL_CTX_FUNCTION, &CurlTransfer::SslContextCallback) ==
            CURLE_OK &&
        curl_easy_setopt(easy_, CURLOPT_SSL_CTX_DATA, this) == CURLE_OK) {
        // The decider checks the host name itself (and may accept on the delegate's word).
        curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 0L);
        return;
    }
    // Without the hook the decider would never be consulted, so it is dropped and libcurl checks
    // the host name itself, level 2 requiring a match.
    decider_ = nullptr;
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
}

// A body, from file or memory, switches libcurl to POST and falls through to the method check
// below, so a PUT with a body is sent with that body and the custom verb PUT.
platform::ErrorPtr CurlTransfer::setBody() {
    const std::string& method = request_.HTTPMethod();
    const bool isPost = method == "POST";
    if (const auto& path = request_.HTTPBodyFile()) {
        // The size comes from the open descriptor, so libcurl sends a Content-Length instead of
        // chunking; the file stays open until the destructor.
        bodyFile_ = std::fopen(path->c_str(), "rb");
        struct stat status {};
        if (bodyFile_ == nullptr || fstat(fileno(bodyFile_), &status) != 0) {
            return MakeURLError(URLErrorFileDoesNotExist, request_.URL());
        }
        curl_easy_setopt(easy_, CURLOPT_POST, 1L);
        curl_easy_setopt(easy_, CURLOPT_READFUNCTION, &CurlTransfer::ReadCallback);
        curl_easy_setopt(easy_, CURLOPT_READDATA, this);
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(status.st_size));
    } else if (const DataPtr& body = request_.HTTPBody()) {
        // Sent exactly as given: a known size, never chunked, never copied.
        curl_easy_setopt(easy_, CURLOPT_POST, 1L);
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        // libcurl keeps only this pointer, so request_, which holds the body, must outlive the
        // transfer.
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body->data());
    } else if (method == "GET") {
        curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
        return nullptr;
    } else if (method == "HEAD") {
        curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
        return nullptr;
    } else if (isPost) {
        curl_easy_setopt(easy_, CURLOPT_POST, 1L);
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, "");
        return nullptr;
    }
    if (!isPost) {
        // Reached by any other bodiless method, such as DELETE, and by any non-POST method with a
        // body.
        curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    return nullptr;
}

void CurlTransfer::setHeaders() {
    const bool hasBody = request_.HTTPBody() || request_.HTTPBodyFile();
    const HTTPHeaders& headers = request_.allHTTPHeaderFields();
    for (const auto& [name, value] : headers.fields()) {
        // libcurl states the length of the body it sends; a stale value must not contradict it.
        if (hasBody && EqualsIgnoringCase(name, "Content-Length")) {
            continue;
        }
        // "Name;" is libcurl's form for a header with an empty value; "Name:" would remove the
        // header instead.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        headerList_ = curl_slist_append(headerList_, line.c_str());
    }
    if (!headers.contains("Expect")) {
        // "Expect:" with nothing after it keeps libcurl from adding its own Expect: 100-continue
        // before a body.
        headerList_ = curl_slist_append(headerList_, "Expect:");
    }
    if (!headers.contains("Accept-Encoding")) {
        // An empty list offers every encoding libcurl supports and decodes the response; when the
        // request names its own Accept-Encoding, the body arrives as the server encoded it.
        curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, "");
    }
    // libcurl does not copy the list, which is why headerList_ lives until the destructor.
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headerList_);
}

// Called once per raw line, CRLF included, for every response of a redirect chain; the blank line
// closing a header block has no colon and is dropped.
void CurlTransfer::addHeaderLine(std::string_view line) {
    if (line.starts_with("HTTP/")) {
        // A new response (after an interim or redirect response) starts over.
        responseHeaders_ = HTTPHeaders();
        lastHeaderName_.clear();
        return;
    }
    // A folded line continues the previous header: after "X-A: one" the line " two" gives "one
    // two". After a status line and before any header it is ignored.
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        const std::string_view continuation = Trim(line);
        if (!lastHeaderName_.empty() && !continuation.empty()) {
            std::string value = responseHeaders_.value(lastHeaderName_).value_or("");
            value += " ";
            value += continuation;
            responseHeaders_.set(lastHeaderName_, std::move(value));
        }
        return;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return;
    }
    lastHeaderName_ = std::string(Trim(line.substr(0, colon)));
    responseHeaders_.add(lastHeaderName_, Trim(line.substr(colon + 1)));
}

std::size_t CurlTransfer::HeaderCallback(char* buffer, std::size_t size, std::size_t count,
                                         void* self) {
    auto* transfer = static_cast<CurlTransfer*>(self);
    transfer->addHeaderLine(std::string_view(buffer, size * count));
    // Returning anything but the full size would make libcurl abort, so every line is accepted.
    return size * count;
}

std::size_t CurlTransfer::WriteCallback(char* buffer, std::size_t size, std::size_t count,
                                        void* self) {
    auto* transfer = static_cast<CurlTransfer*>(self);
    const std::size_t length = size * count;
    // A refused chunk becomes a count of 0, which libcurl treats as a write error that ends the
    // transfer; without a sink the bytes are dropped.
    if (transfer->sink_ && !transfer->sink_(buffer, length)) {
        return 0;
    }
    return length;
}

std::size_t CurlTransfer::ReadCallback(char* buffer, std::size_t size, std::size_t count,
                                       void* self) {
    auto* transfer = static_cast<CurlTransfer*>(self);
    const std::size_t read = std::fread(buffer, 1, size * count, transfer->bodyFile_);
    // A count of 0 at end of file ends the upload; a read error aborts the transfer instead.
    if (read == 0 && std::ferror(transfer->bodyFile_)) {
        return CURL_READFUNC_ABORT;
    }
    return read;
}

int CurlTransfer::ProgressCallback(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<CurlTransfer*>(self);
    // A nonzero return makes libcurl stop with CURLE_ABORTED_BY_CALLBACK; without an abort check
    // the transfer never stops here.
    return transfer->abortCheck_ && transfer->abortCheck_() ? 1 : 0;
}

// Runs once the OpenSSL context exists, before the handshake; the installed callback replaces
// OpenSSL's own chain verification, so VerifyCallback alone decides.
CURLcode CurlTransfer::SslContextCallback(CURL*, void* sslContext, void* self) {
    auto* context = static_cast<SSL_CTX*>(sslContext);
    SSL_CTX_set_cert_verify_callback(context, &CurlTransfer::VerifyCallback, self);
    // The verification callback refers to this transfer: no second handshake may ask later.
    SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION);
    return CURLE_OK;
}

// Returns 1 to accept the chain and 0 to reject it; with no decider it still performs the standard
// check, host name included.
int CurlTransfer::VerifyCallback(X509_STORE_CTX* context, void* self) {
    auto* transfer = static_cast<CurlTransfer*>(self);
    if (!transfer->decider_) {
        return DefaultServerTrustEvaluation(context, transfer->currentHost());
    }
    return transfer->decider_(context);
}

// "[::1]" becomes "::1" first. The address or name is set as the expected identity and
// X509_verify_cert then checks chain and identity against the context's store, returning 1 on
// success.
int CurlTransfer::DefaultServerTrustEvaluation(X509_STORE_CTX* context, const std::string& host) {
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context);
    std::string bare = host;
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') {
        bare = bare.substr(1, bare.size() - 2);
    }
    if (IsIPAddress(bare)) {
        X509_VERIFY_PARAM_set1_ip_asc(param, bare.c_str());
    } else {
        X509_VERIFY_PARAM_set1_host(param, bare.c_str(), bare.size());
    }
    return X509_verify_cert(context);
}

// Certificates that cannot be wrapped are left out, and the leaf is not repeated when it appears
// again among the untrusted certificates.
std::vector<CertificatePtr> CurlTransfer::PeerChain(X509_STORE_CTX* context) {
    std::vector<CertificatePtr> chain;
    X509* leaf = X509_STORE_CTX_get0_cert(context);
    if (auto certificate = Certificate::withX509(leaf)) {
        chain.push_back(std::move(certificate));
    }
    STACK_OF(X509)* untrusted = X509_STORE_CTX_get0_untrusted(context);
    for (int i = 0; untrusted != nullptr && i < sk_X509_num(untrusted); ++i) {
        X509* certificate = sk_X509_value(untrusted, i);
        if (certificate != leaf) {
            if (auto wrapped = Certificate::withX509(certificate)) {
                chain.push_back(std::move(wrapped));
            }
        }
    }
    return chain;
}

URLResponsePtr CurlTransfer::response() const {
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    // A status of 0 means no status line has arrived yet. The URL is the one after redirects and
    // the headers belong to the latest response, since each status line resets them.
    if (status == 0) {
        return nullptr;
    }
    return std::make_shared<HTTPURLResponse>(currentURL(), status, responseHeaders_);
}

platform::ErrorPtr CurlTransfer::errorFor(CURLcode code) const {
    if (code == CURLE_OK) {
        return nullptr;
    }
    long verifyResult = X509_V_OK;
    // The verification result lets a TLS failure be reported with its reason; it stays X509_V_OK
    // when no verification failed.
    curl_easy_getinfo(easy_, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
    return URLErrorFromCurl(code, errorBuffer_, verifyResult, currentURL());
}

std::string CurlTransfer::currentURL() const {
    char* url = nullptr;
    if (curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr &&
        *url != '\0') {
        return url;
    }
    // Reached when libcurl has no effective URL yet, such as before the transfer started.
    return request_.URL();
}

std::string CurlTransfer::currentHost() const {
    return URLPart(currentURL(), CURLUPART_HOST);
}

int CurlTransfer::currentPort() const {
    const std::string port = URLPart(currentURL(), CURLUPART_PORT);
    return port.empty() ? 0 : std::atoi(port.c_str());
}

} // namespace network
