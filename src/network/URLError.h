#pragma once

#include "platform/Error.h"

#include <cstdint>
#include <string>

namespace network {

// Transport errors use the platform's URL error domain and codes, so callers see the familiar
// values whichever session served the request.
inline constexpr const char* kURLErrorDomain = "NSURLErrorDomain";
inline constexpr const char* kURLErrorFailingURLStringKey = "NSErrorFailingURLStringKey";
// The libcurl result behind a transport error, under the underlying-error key.
inline constexpr const char* kCurlErrorDomain = "CURLErrorDomain";

enum URLErrorCode : std::int64_t {
    URLErrorUnknown = -1,
    URLErrorCancelled = -999,
    URLErrorBadURL = -1000,
    URLErrorTimedOut = -1001,
    URLErrorUnsupportedURL = -1002,
    URLErrorCannotFindHost = -1003,
    URLErrorCannotConnectToHost = -1004,
    URLErrorNetworkConnectionLost = -1005,
    URLErrorHTTPTooManyRedirects = -1007,
    URLErrorBadServerResponse = -1011,
    URLErrorCannotDecodeContentData = -1016,
    URLErrorFileDoesNotExist = -1100,
    URLErrorDataLengthExceedsMaximum = -1103,
    URLErrorSecureConnectionFailed = -1200,
    URLErrorServerCertificateHasBadDate = -1201,
    URLErrorServerCertificateUntrusted = -1202,
    URLErrorServerCertificateNotYetValid = -1204,
    URLErrorCannotCreateFile = -3000,
    URLErrorCannotOpenFile = -3001,
    URLErrorCannotWriteToFile = -3003,
};

// An error in the URL domain: the platform's message as failure reason, the failing URL, and the
// cause (if any) under the underlying-error key.
platform::ErrorPtr MakeURLError(std::int64_t code, const std::string& url,
                                platform::ErrorPtr underlying = nullptr);

// Maps a libcurl result (and, for certificate failures, the OpenSSL verification error) to the
// URL domain. The libcurl code and message travel as the underlying error.
//
//   CURLE_ABORTED_BY_CALLBACK (a cancel)                           -999  cancelled
//   CURLE_URL_MALFORMAT                                            -1000 bad URL
//   CURLE_OPERATION_TIMEDOUT                                       -1001 timed out
//   CURLE_UNSUPPORTED_PROTOCOL (only http and https are allowed)   -1002 unsupported URL
//   CURLE_COULDNT_RESOLVE_HOST, CURLE_COULDNT_RESOLVE_PROXY        -1003 cannot find host
//   CURLE_COULDNT_CONNECT (refused, unreachable)                   -1004 cannot connect
//   CURLE_GOT_NOTHING, _SEND_ERROR, _RECV_ERROR, _PARTIAL_FILE,
//   _HTTP2, _HTTP2_STREAM (the peer dropped the connection)        -1005 connection lost
//   CURLE_TOO_MANY_REDIRECTS                                       -1007 too many redirects
//   CURLE_WEIRD_SERVER_REPLY                                       -1011 bad server response
//   CURLE_BAD_CONTENT_ENCODING                                     -1016 cannot decode content
//   CURLE_FILESIZE_EXCEEDED                                        -1103 data length exceeds
//   maximum CURLE_PEER_FAILED_VERIFICATION (and CURLE_SSL_CONNECT_ERROR with a verification error):
//   expired                            -1201 bad date
//                               not yet valid                      -1204 not yet valid
//                               any other (unknown root, host)     -1202 untrusted
//   other TLS failures (handshake, cipher, bad CA file)            -1200 secure connection failed
//   CURLE_READ_ERROR (request body file)                           -3001 cannot open file
//   CURLE_WRITE_ERROR (download file)                              -3003 cannot write to file
//   anything else                                                  -1    unknown
// The sessions add: a missing request body file -1100, a download file that cannot be created
// -3000, a server-trust challenge the delegate cancelled -999, one it left unanswered past the
// request's time-out -1001.
platform::ErrorPtr URLErrorFromCurl(int curlCode, const std::string& curlMessage,
                                    long certificateVerifyResult, const std::string& url);

} // namespace network
