#pragma once

#include "network/URLRequest.h"
#include "platform/Error.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace network {

inline constexpr std::uint64_t PLRNetworkMaximumRetryCount = 10;
inline constexpr const char* PLRNetworkErrorDomain = "PLRNetworkError";

enum PLRNetworkErrorCode : std::int64_t {
    PLRNetworkErrorRetryableResponse = -1,
    PLRNetworkErrorTaskNotCreated = -3,
    PLRNetworkErrorUnexpectedResponse = -4,
    PLRNetworkErrorRejectedResponse = -5,
    PLRNetworkErrorRetryLimitReached = -6,
};

enum class PLRNetworkClientResponseType : std::int64_t {
    Success = 0,
    Unexpected = 1,
    Rejected = 2,
    Retry = 3,
    Throttled = 4,
};

// Turns a finished task into a decision: retry or not, and the error (if any) to report.
class PLRNetworkResponseHandler {
public:
    using TypeHandler = std::function<void(PLRNetworkClientResponseType type, std::int64_t status)>;
    using DecisionBlock = std::function<void(bool retry, platform::ErrorPtr error)>;

    // Null when the response is not an HTTP response or lacks the header.
    static std::optional<std::string> headerForResponse(const URLResponsePtr& response,
                                                        const std::string& key);
    // Seconds to wait: the leading decimal number of "Retry-After" (0 when there is none), 300
    // when the value is negative or the header is absent.
    static double retryValueForResponse(const URLResponsePtr& response);
    static std::optional<std::string> requestIdForResponse(const URLResponsePtr& response);
    // Whether the response's "Content-Type" is what the request's "Accept" (and "Accept-Charset")
    // asked for; a request without "Accept" takes anything.
    static bool contentTypeForResponse(const URLResponsePtr& response, const URLRequest& request);
    static platform::ErrorPtr errorForCode(std::int64_t code, platform::UserInfo userInfo = {});
    // Null for success; otherwise -4, -5 or -1 with exactly the keys "type", "status_code",
    // "request_id" and "content_type".
    static platform::ErrorPtr errorForResponse(const URLResponsePtr& response,
                                               PLRNetworkClientResponseType type,
                                               std::int64_t status);
    static PLRNetworkClientResponseType typeForStatus(std::int64_t status);
    static void clientResponseType(const URLResponsePtr& response, const TypeHandler& handler);
    static void handleCompletedResponse(const URLResponsePtr& response,
                                        const URLRequest& originalRequest,
                                        const platform::ErrorPtr& error,
                                        const DecisionBlock& block);
};

} // namespace network
