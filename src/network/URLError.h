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
platform::ErrorPtr URLErrorFromCurl(int curlCode, const std::string& curlMessage,
                                    long certificateVerifyResult, const std::string& url);

} // namespace network
