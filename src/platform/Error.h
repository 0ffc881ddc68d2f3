#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

class Error;
// An optional error is a null pointer; errors are immutable once made, so sharing is safe.
using ErrorPtr = std::shared_ptr<const Error>;

// A user-info value: text, a number, one error (the cause) or a list of errors.
using UserInfoValue = std::variant<std::string, std::int64_t, ErrorPtr, std::vector<ErrorPtr>>;
// Ordered: entries keep the order in which they were given.
using UserInfo = std::vector<std::pair<std::string, UserInfoValue>>;

inline constexpr const char* kFailureReasonKey = "NSLocalizedFailureReason";
inline constexpr const char* kUnderlyingErrorKey = "NSUnderlyingError";

class Error {
public:
    Error(std::string domain, std::int64_t code, UserInfo userInfo = {});

    static ErrorPtr Make(std::string domain, std::int64_t code, UserInfo userInfo = {});
    // The common pipeline shape: a failure reason, and optionally the cause under the underlying key.
    static ErrorPtr WithReason(std::string domain, std::int64_t code, std::string reason,
                               ErrorPtr underlying = nullptr);

    const std::string& domain() const { return domain_; }
    std::int64_t code() const { return code_; }
    const UserInfo& userInfo() const { return userInfo_; }

    const UserInfoValue* find(const std::string& key) const;
    std::optional<std::string> stringForKey(const std::string& key) const;
    std::optional<std::int64_t> numberForKey(const std::string& key) const;
    ErrorPtr errorForKey(const std::string& key) const;
    const std::vector<ErrorPtr>* errorsForKey(const std::string& key) const;

    std::optional<std::string> failureReason() const { return stringForKey(kFailureReasonKey); }
    ErrorPtr underlyingError() const { return errorForKey(kUnderlyingErrorKey); }

    // Reads like the platform's: Error Domain=D Code=N "reason" UserInfo={key=value, ...}
    std::string description() const;

private:
    std::string domain_;
    std::int64_t code_;
    UserInfo userInfo_;
};

} // namespace platform
