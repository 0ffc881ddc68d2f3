/*
 * Defines the argument error with two kinds: InsufficientArguments, which carries no message, and
 * InvalidInput, which carries the text to show. The constructor is private, so the two named
 * factories are the only way to make one.
 */
#pragma once

#include <exception>
#include <optional>
#include <string>

namespace cli {

// The only error kind that argument handling raises.
class ArgumentError : public std::exception {
public:
    enum class Case { InsufficientArguments, InvalidInput };

    static ArgumentError InsufficientArguments() {
        return ArgumentError(Case::InsufficientArguments, {});
    }
    static ArgumentError InvalidInput(std::string message) {
        return ArgumentError(Case::InvalidInput, std::move(message));
    }

    Case kind() const { return kind_; }
    // The payload of InvalidInput; nothing for InsufficientArguments.
    const std::optional<std::string>& message() const { return message_; }

    // The returned pointer stays valid only while this error object lives.
    const char* what() const noexcept override {
        return message_ ? message_->c_str() : "insufficient arguments";
    }

private:
    ArgumentError(Case kind, std::optional<std::string> message)
        : kind_(kind), message_(std::move(message)) {}

    Case kind_;
    std::optional<std::string> message_;
};

} // namespace cli
