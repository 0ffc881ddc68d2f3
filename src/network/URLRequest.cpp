/*
 * Implements URLRequest's constructor and setters. The two body setters keep an in-memory body and
 * a body file exclusive: setting a non-null one clears the other, while clearing one leaves the
 * other as it was.
 */
#include "network/URLRequest.h"

namespace network {

URLRequest::URLRequest(std::string url, URLRequestCachePolicy cachePolicy, double timeoutInterval)
    : url_(std::move(url)), cachePolicy_(cachePolicy), timeoutInterval_(timeoutInterval) {}

void URLRequest::setValue(std::optional<std::string> value, std::string_view field) {
    // An absent value removes the field rather than storing an empty value.
    if (!value) {
        headers_.remove(field);
        return;
    }
    headers_.set(field, std::move(*value));
}

void URLRequest::setHTTPBody(DataPtr body) {
    body_ = std::move(body);
    if (body_) {
        bodyFile_.reset();
    }
}

void URLRequest::setHTTPBody(std::string body) {
    setHTTPBody(std::make_shared<const std::string>(std::move(body)));
}

void URLRequest::setHTTPBodyFile(std::optional<std::string> path) {
    bodyFile_ = std::move(path);
    if (bodyFile_) {
        body_.reset();
    }
}

} // namespace network
