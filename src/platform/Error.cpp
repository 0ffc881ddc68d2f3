/*
 * Builds immutable errors that carry an ordered user-info list, and reads typed values back out of
 * that list. WithReason stores the failure reason first and the cause, if any, second, and
 * description prints entries in that order. Every typed getter goes through find and returns
 * nothing when the key is missing or holds another alternative. description nests the description
 * of each stored error, so a chain of underlying errors prints as one line.
 */
#include "platform/Error.h"

namespace platform {

Error::Error(std::string domain, std::int64_t code, UserInfo userInfo)
    : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {}

ErrorPtr Error::Make(std::string domain, std::int64_t code, UserInfo userInfo) {
    return std::make_shared<const Error>(std::move(domain), code, std::move(userInfo));
}

ErrorPtr Error::WithReason(std::string domain, std::int64_t code, std::string reason,
                           ErrorPtr underlying) {
    UserInfo info;
    // The reason goes in first so that description lists it before the cause.
    info.emplace_back(kFailureReasonKey, std::move(reason));
    if (underlying) {
        info.emplace_back(kUnderlyingErrorKey, std::move(underlying));
    }
    return Make(std::move(domain), code, std::move(info));
}

// A linear scan in stored order; when a key appears twice, the first entry wins.
const UserInfoValue* Error::find(const std::string& key) const {
    for (const auto& [k, v] : userInfo_) {
        if (k == key) {
            return &v;
        }
    }
    return nullptr;
}

std::optional<std::string> Error::stringForKey(const std::string& key) const {
    const auto* value = find(key);
    // A missing key and a value of another type both give nothing; for example, a number stored
    // under the failure-reason key leaves failureReason empty.
    if (const auto* s = value ? std::get_if<std::string>(value) : nullptr) {
        return *s;
    }
    return std::nullopt;
}

std::optional<std::int64_t> Error::numberForKey(const std::string& key) const {
    const auto* value = find(key);
    if (const auto* n = value ? std::get_if<std::int64_t>(value) : nullptr) {
        return *n;
    }
    return std::nullopt;
}

ErrorPtr Error::errorForKey(const std::string& key) const {
    const auto* value = find(key);
    if (const auto* e = value ? std::get_if<ErrorPtr>(value) : nullptr) {
        return *e;
    }
    return nullptr;
}

const std::vector<ErrorPtr>* Error::errorsForKey(const std::string& key) const {
    const auto* value = find(key);
    return value ? std::get_if<std::vector<ErrorPtr>>(value) : nullptr;
}

namespace {

std::string describeValue(const UserInfoValue& value) {
    struct Visitor {
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(std::int64_t n) const { return std::to_string(n); }
        std::string operator()(const ErrorPtr& e) const {
            // A null error inside the user info prints as (null) rather than being dereferenced.
            return e ? e->description() : std::string("(null)");
        }
        // One line, so that a logged error never spans several lines.
        std::string operator()(const std::vector<ErrorPtr>& list) const {
            std::string out = "(";
            for (std::size_t i = 0; i < list.size(); ++i) {
                out += (i > 0 ? ", " : "") + (*this)(list[i]);
            }
            return out + ")";
        }
    };
    return std::visit(Visitor{}, value);
}

} // namespace

std::string Error::description() const {
    // Example: Make("D", 3, {{"k", 5}}) gives Error Domain=D Code=3 "(null)" UserInfo={k=5}. An
    // error made by WithReason shows its reason in the quotes and again inside UserInfo.
    std::string out = "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"";
    out += failureReason().value_or("(null)");
    out += "\"";
    if (!userInfo_.empty()) {
        out += " UserInfo={";
        for (std::size_t i = 0; i < userInfo_.size(); ++i) {
            if (i > 0) {
                out += ", ";
            }
            out += userInfo_[i].first + "=" + describeValue(userInfo_[i].second);
        }
        out += "}";
    }
    return out;
}

} // namespace platform
