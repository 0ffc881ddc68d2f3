/*
 * Classifies a finished HTTP task and decides whether the caller should retry it.
 * handleCompletedResponse is the entry point. It passes a transport error straight through.
 * Otherwise clientResponseType maps the status code with typeForStatus and calls back
 * synchronously, and the branch taken there picks the retry flag and builds the error with
 * errorForResponse. A successful status is then also checked by contentTypeForResponse against the
 * request's Accept headers. The header helpers return nothing for a response that is not HTTP, and
 * retryValueForResponse reads a delay in seconds from Retry-After with a strict local number
 * parser.
 */
#include "network/PLRNetworkResponseHandler.h"

#include <cstdlib>
#include <string_view>

namespace network {

namespace {

// Null both for a null response and for one that is not an HTTP response, so callers need only
// this one check.
const HTTPURLResponse* AsHTTP(const URLResponsePtr& response) {
    return dynamic_cast<const HTTPURLResponse*>(response.get());
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The decimal number at the start of the text (after white space), or 0: sign, digits, an
// optional fraction and exponent. Hexadecimal, "inf" and "nan" are not numbers here.
double LeadingDecimal(std::string_view text) {
    // The accepted prefix is scanned by hand before strtod sees it, so hexadecimal, inf and nan
    // can never get through; example: "  120 seconds" scans to "120" and gives 120.
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                               text[i] == '\r' || text[i] == '\f' || text[i] == '\v')) {
        ++i;
    }
    // start is taken after the white space but before the sign, so the sign becomes part of the
    // copied number.
    const std::size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    std::size_t digits = 0;
    while (i < text.size() && IsDigit(text[i])) {
        ++i;
        ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && IsDigit(text[i])) {
            ++i;
            ++digits;
        }
    }
    // A sign or dot with no digit, as in "-" or ".", is not a number and gives 0; "-.5" has one
    // digit and gives -0.5.
    if (digits == 0) {
        return 0;
    }
    // The exponent is taken only when at least one digit follows it: "2e" and "2e+" stop before
    // the 'e' and give 2, while "2e3" gives 2000.
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
            ++j;
        }
        if (j < text.size() && IsDigit(text[j])) {
            while (j < text.size() && IsDigit(text[j])) {
                ++j;
            }
            i = j;
        }
    }
    // The copy gives strtod a terminated string holding exactly the scanned characters, since a
    // string_view need not end in a null byte.
    const std::string number(text.substr(start, i - start));
    return std::strtod(number.c_str(), nullptr);
}

// Lowers ASCII A to Z only; every other byte, including non-ASCII ones, is left as it is.
std::string Lowercase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

} // namespace

std::optional<std::string>
PLRNetworkResponseHandler::headerForResponse(const URLResponsePtr& response,
                                             const std::string& key) {
    const HTTPURLResponse* http = AsHTTP(response);
    if (http == nullptr) {
        return std::nullopt;
    }
    return http->allHeaderFields().value(key);
}

double PLRNetworkResponseHandler::retryValueForResponse(const URLResponsePtr& response) {
    // Example: "-5" gives 300, "abc" gives 0 rather than the default, and "12.5s" gives 12.5.
    constexpr double kDefaultRetryAfter = 300;
    const std::optional<std::string> header = headerForResponse(response, "Retry-After");
    if (!header) {
        return kDefaultRetryAfter;
    }
    const double value = LeadingDecimal(*header);
    return value < 0 ? kDefaultRetryAfter : value;
}

std::optional<std::string>
PLRNetworkResponseHandler::requestIdForResponse(const URLResponsePtr& response) {
    return headerForResponse(response, "X-Request-Id");
}

bool PLRNetworkResponseHandler::contentTypeForResponse(const URLResponsePtr& response,
                                                       const URLRequest& request) {
    // The whole Accept value must equal the media type, ignoring case, so a list such as
    // "application/json, text/plain" or a wildcard never matches.
    const std::optional<std::string> accept = request.valueForHTTPHeaderField("Accept");
    if (!accept) {
        return true;
    }
    const std::optional<std::string> contentType = headerForResponse(response, "Content-Type");
    if (!contentType) {
        return false;
    }
    // The split needs exactly "; charset=" with one space; other spacing or another parameter
    // leaves the whole header as the media type, which must then equal Accept in full.
    constexpr std::string_view kCharsetMarker = "; charset=";
    const std::size_t marker = contentType->find(kCharsetMarker);
    const std::string mediaType = contentType->substr(0, marker);
    if (Lowercase(mediaType) != Lowercase(*accept)) {
        return false;
    }
    const std::optional<std::string> acceptCharset =
        request.valueForHTTPHeaderField("Accept-Charset");
    // Charsets are compared only when both sides name one. Example: Content-Type
    // "application/json; charset=UTF-8" against Accept "application/json" and Accept-Charset
    // "utf-8" passes.
    if (!acceptCharset || marker == std::string::npos) {
        return true;
    }
    const std::string charset = contentType->substr(marker + kCharsetMarker.size());
    return Lowercase(charset) == Lowercase(*acceptCharset);
}

platform::ErrorPtr PLRNetworkResponseHandler::errorForCode(std::int64_t code,
                                                           platform::UserInfo userInfo) {
    return platform::Error::Make(PLRNetworkErrorDomain, code, std::move(userInfo));
}

platform::ErrorPtr PLRNetworkResponseHandler::errorForResponse(const URLResponsePtr& response,
                                                               PLRNetworkClientResponseType type,
                                                               std::int64_t status) {
    // Retry and Throttled both keep this initial -1; only the "type" entry in the user info tells
    // them apart.
    std::int64_t code = PLRNetworkErrorRetryableResponse;
    switch (type) {
    case PLRNetworkClientResponseType::Success:
        return nullptr;
    case PLRNetworkClientResponseType::Unexpected:
        code = PLRNetworkErrorUnexpectedResponse;
        break;
    case PLRNetworkClientResponseType::Rejected:
        code = PLRNetworkErrorRejectedResponse;
        break;
    case PLRNetworkClientResponseType::Retry:
    case PLRNetworkClientResponseType::Throttled:
        break;
    }
    // An absent header is stored as an empty string, so all four keys are present in every error
    // built here.
    return errorForCode(
        code, {{"type", static_cast<std::int64_t>(type)},
               {"status_code", status},
               {"request_id", requestIdForResponse(response).value_or("")},
               {"content_type", headerForResponse(response, "Content-Type").value_or("")}});
}

PLRNetworkClientResponseType PLRNetworkResponseHandler::typeForStatus(std::int64_t status) {
    // Statuses not listed fall to the default, where 500 to 599 mean Retry and anything else, such
    // as 302 or 409, is Unexpected.
    switch (status) {
    case 200:
    case 201:
    case 202:
    case 204:
    case 304:
        return PLRNetworkClientResponseType::Success;
    case 400:
    case 401:
    case 403:
    case 404:
    case 406:
    case 410:
    case 411:
    case 413:
    case 419:
    case 422:
    case 431:
        return PLRNetworkClientResponseType::Rejected;
    case 408:
        return PLRNetworkClientResponseType::Retry;
    case 420:
    case 429:
        return PLRNetworkClientResponseType::Throttled;
    default:
        return status >= 500 && status <= 599 ? PLRNetworkClientResponseType::Retry
                                              : PLRNetworkClientResponseType::Unexpected;
    }
}

void PLRNetworkResponseHandler::clientResponseType(const URLResponsePtr& response,
                                                   const TypeHandler& handler) {
    // A non-HTTP response has no status code, so it is reported as Unexpected with status 0.
    const HTTPURLResponse* http = AsHTTP(response);
    if (http == nullptr) {
        handler(PLRNetworkClientResponseType::Unexpected, 0);
        return;
    }
    // The handler runs synchronously, before this method returns.
    handler(typeForStatus(http->statusCode()), http->statusCode());
}

void PLRNetworkResponseHandler::handleCompletedResponse(const URLResponsePtr& response,
                                                        const URLRequest& originalRequest,
                                                        const platform::ErrorPtr& error,
                                                        const DecisionBlock& block) {
    // A transport error takes precedence over any response and is never marked for retry here.
    if (error) {
        block(false, error);
        return;
    }
    // Capturing by reference is valid only because clientResponseType calls the lambda before it
    // returns.
    clientResponseType(response, [&](PLRNetworkClientResponseType type, std::int64_t status) {
        switch (type) {
        case PLRNetworkClientResponseType::Success:
            // A 2xx or 304 whose Content-Type does not match what was asked for becomes an
            // Unexpected error with the real status code, and is not retried.
            if (contentTypeForResponse(response, originalRequest)) {
                block(false, nullptr);
            } else {
                block(false,
                      errorForResponse(response, PLRNetworkClientResponseType::Unexpected, status));
            }
            return;
        case PLRNetworkClientResponseType::Unexpected:
        case PLRNetworkClientResponseType::Rejected:
            block(false, errorForResponse(response, type, status));
            return;
        case PLRNetworkClientResponseType::Retry:
        case PLRNetworkClientResponseType::Throttled:
            // Only these two types ask for a retry; nothing here counts attempts.
            block(true, errorForResponse(response, type, status));
            return;
        }
    });
}

} // namespace network
