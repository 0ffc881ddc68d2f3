#pragma once

#include "network/HTTPHeaders.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace network {

// Request and response bodies are shared, immutable byte strings: copies of a request (retries,
// per-task copies) never duplicate a large upload body. Null means "no data".
using DataPtr = std::shared_ptr<const std::string>;

enum class URLRequestCachePolicy : unsigned {
    UseProtocolCachePolicy = 0,
    ReloadIgnoringLocalCacheData = 1,
    ReturnCacheDataElseLoad = 2,
    ReturnCacheDataDontLoad = 3,
};

inline constexpr double kURLRequestDefaultTimeoutInterval = 60.0;

// An HTTP request as a value: URL, method, ordered headers, and a body from memory or a file.
class URLRequest {
public:
    URLRequest() = default;
    explicit URLRequest(
        std::string url,
        URLRequestCachePolicy cachePolicy = URLRequestCachePolicy::UseProtocolCachePolicy,
        double timeoutInterval = kURLRequestDefaultTimeoutInterval);

    const std::string& URL() const { return url_; }
    void setURL(std::string url) { url_ = std::move(url); }

    const std::string& HTTPMethod() const { return method_; }
    void setHTTPMethod(std::string method) { method_ = std::move(method); }

    URLRequestCachePolicy cachePolicy() const { return cachePolicy_; }
    void setCachePolicy(URLRequestCachePolicy policy) { cachePolicy_ = policy; }

    // Seconds without progress after which the transfer fails with a time-out.
    double timeoutInterval() const { return timeoutInterval_; }
    void setTimeoutInterval(double seconds) { timeoutInterval_ = seconds; }

    const HTTPHeaders& allHTTPHeaderFields() const { return headers_; }
    std::optional<std::string> valueForHTTPHeaderField(std::string_view field) const {
        return headers_.value(field);
    }
    // Replaces the field's value; an absent value removes the field.
    void setValue(std::optional<std::string> value, std::string_view field);
    // Appends to the field's value (comma-separated) or adds the field.
    void addValue(std::string_view value, std::string_view field) { headers_.add(field, value); }

    const DataPtr& HTTPBody() const { return body_; }
    void setHTTPBody(DataPtr body);
    void setHTTPBody(std::string body);

    // A body read from a file when the request is sent; replaces an in-memory body.
    const std::optional<std::string>& HTTPBodyFile() const { return bodyFile_; }
    void setHTTPBodyFile(std::optional<std::string> path);

private:
    std::string url_;
    std::string method_ = "GET";
    URLRequestCachePolicy cachePolicy_ = URLRequestCachePolicy::UseProtocolCachePolicy;
    double timeoutInterval_ = kURLRequestDefaultTimeoutInterval;
    HTTPHeaders headers_;
    DataPtr body_;
    std::optional<std::string> bodyFile_;
};

// Any response; HTTP responses are HTTPURLResponse.
class URLResponse {
public:
    explicit URLResponse(std::string url) : url_(std::move(url)) {}
    virtual ~URLResponse() = default;

    const std::string& URL() const { return url_; }

private:
    std::string url_;
};

class HTTPURLResponse final : public URLResponse {
public:
    HTTPURLResponse(std::string url, std::int64_t statusCode, HTTPHeaders headers)
        : URLResponse(std::move(url)), statusCode_(statusCode), headers_(std::move(headers)) {}

    std::int64_t statusCode() const { return statusCode_; }
    const HTTPHeaders& allHeaderFields() const { return headers_; }
    std::optional<std::string> valueForHTTPHeaderField(std::string_view field) const {
        return headers_.value(field);
    }

private:
    std::int64_t statusCode_;
    HTTPHeaders headers_;
};

using URLResponsePtr = std::shared_ptr<const URLResponse>;

} // namespace network
