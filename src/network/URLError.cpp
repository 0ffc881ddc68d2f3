/*
 * Turns libcurl failures into errors in the URL error domain. URLErrorFromCurl keeps the raw curl
 * code and message as an underlying error in the curl domain. It maps the code with CodeForCurl,
 * using the certificate verification result to tell certificate failures apart, and passes both to
 * MakeURLError, which adds a fixed failure reason for the code and the failing URL.
 */
#include "network/URLError.h"

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

namespace network {

namespace {

// Codes without a case, including URLErrorUnknown, get "unknown error"; BadURL shares its text
// with UnsupportedURL.
const char* MessageFor(std::int64_t code) {
    switch (code) {
    case URLErrorCancelled:
        return "cancelled";
    case URLErrorBadURL:
        return "unsupported URL";
    case URLErrorTimedOut:
        return "The request timed out.";
    case URLErrorUnsupportedURL:
        return "unsupported URL";
    case URLErrorCannotFindHost:
        return "A server with the specified hostname could not be found.";
    case URLErrorCannotConnectToHost:
        return "Could not connect to the server.";
    case URLErrorNetworkConnectionLost:
        return "The network connection was lost.";
    case URLErrorHTTPTooManyRedirects:
        return "too many HTTP redirects";
    case URLErrorBadServerResponse:
        return "The server returned an invalid response.";
    case URLErrorCannotDecodeContentData:
        return "cannot decode raw data";
    case URLErrorFileDoesNotExist:
        return "The requested URL was not found on this server.";
    case URLErrorDataLengthExceedsMaximum:
        return "resource exceeds maximum size";
    case URLErrorSecureConnectionFailed:
        return "An SSL error has occurred and a secure connection to the server cannot be made.";
    case URLErrorServerCertificateHasBadDate:
        return "The certificate for this server has expired.";
    case URLErrorServerCertificateUntrusted:
        return "The certificate for this server is invalid.";
    case URLErrorServerCertificateNotYetValid:
        return "The certificate for this server is not yet valid.";
    case URLErrorCannotCreateFile:
        return "cannot create file";
    case URLErrorCannotOpenFile:
        return "cannot open file";
    case URLErrorCannotWriteToFile:
        return "cannot write to file";
    default:
        return "unknown error";
    }
}

// Only expiry and not-yet-valid get their own codes; any other verification error, such as an
// unknown issuer or a host mismatch, counts as untrusted.
std::int64_t CertificateCode(long verifyResult) {
    switch (verifyResult) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return URLErrorServerCertificateHasBadDate;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return URLErrorServerCertificateNotYetValid;
    default:
        return URLErrorServerCertificateUntrusted;
    }
}

// verifyResult is consulted only for the two certificate cases; every curl code without a case,
// CURLE_OK included, maps to URLErrorUnknown.
std::int64_t CodeForCurl(int curlCode, long verifyResult) {
    switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_ABORTED_BY_CALLBACK:
        return URLErrorCancelled;
    case CURLE_URL_MALFORMAT:
        return URLErrorBadURL;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return URLErrorUnsupportedURL;
    case CURLE_OPERATION_TIMEDOUT:
        return URLErrorTimedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return URLErrorCannotFindHost;
    case CURLE_COULDNT_CONNECT:
        return URLErrorCannotConnectToHost;
    // Each of these means the peer sent nothing or the transfer or stream broke partway, so all
    // are reported as a lost connection.
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return URLErrorNetworkConnectionLost;
    case CURLE_TOO_MANY_REDIRECTS:
        return URLErrorHTTPTooManyRedirects;
    case CURLE_WEIRD_SERVER_REPLY:
        return URLErrorBadServerResponse;
    case CURLE_BAD_CONTENT_ENCODING:
        return URLErrorCannotDecodeContentData;
    case CURLE_READ_ERROR:
        return URLErrorCannotOpenFile;
    case CURLE_WRITE_ERROR:
        return URLErrorCannotWriteToFile;
    case CURLE_FILESIZE_EXCEEDED:
        return URLErrorDataLengthExceedsMaximum;
    case CURLE_PEER_FAILED_VERIFICATION:
        return CertificateCode(verifyResult);
    case CURLE_SSL_CONNECT_ERROR:
        // A handshake that failed on the certificate reports it here with some TLS versions.
        return verifyResult != X509_V_OK ? CertificateCode(verifyResult)
                                         : URLErrorSecureConnectionFailed;
    // These remaining TLS failures map to the generic secure-connection code without looking at
    // verifyResult.
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
        return URLErrorSecureConnectionFailed;
    default:
        return URLErrorUnknown;
    }
}

} // namespace

platform::ErrorPtr MakeURLError(std::int64_t code, const std::string& url,
                                platform::ErrorPtr underlying) {
    // The reason is the fixed text for the mapped code, not curl's message, which is kept only in
    // the underlying error.
    platform::UserInfo info{{platform::kFailureReasonKey, std::string(MessageFor(code))},
                            {kURLErrorFailingURLStringKey, url}};
    // The underlying-error key is added only when an error is given, so its absence means there
    // was none.
    if (underlying) {
        info.emplace_back(platform::kUnderlyingErrorKey, std::move(underlying));
    }
    return platform::Error::Make(kURLErrorDomain, code, std::move(info));
}

platform::ErrorPtr URLErrorFromCurl(int curlCode, const std::string& curlMessage,
                                    long certificateVerifyResult, const std::string& url) {
    // An empty curl message falls back to curl's generic text for the code, so the underlying
    // error carries a reason.
    std::string reason = curlMessage.empty()
                             ? std::string(curl_easy_strerror(static_cast<CURLcode>(curlCode)))
                             : curlMessage;
    auto underlying = platform::Error::WithReason(kCurlErrorDomain, curlCode, std::move(reason));
    // Example: CURLE_PEER_FAILED_VERIFICATION with X509_V_ERR_CERT_HAS_EXPIRED becomes
    // URLErrorServerCertificateHasBadDate, with the curl code kept in the underlying error.
    return MakeURLError(CodeForCurl(curlCode, certificateVerifyResult), url, std::move(underlying));
}

} // namespace network
