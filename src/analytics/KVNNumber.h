#pragma once

#include "analytics/KVNDecimal.h"

#include <concepts>
#include <cstdint>
#include <string>
#include <variant>

namespace analytics {

// A number as attribute dictionaries carry it: a boolean, a signed or unsigned integer, a binary
// floating-point value or an exact decimal. The kind is kept, so a boolean stays a boolean and
// a decimal is never rounded through floating point.
class KVNNumber {
public:
    using Storage = std::variant<bool, std::int64_t, std::uint64_t, double, KVNDecimal>;

    // A template, so that pointers (text) never turn into booleans on the way.
    template <std::same_as<bool> T> KVNNumber(T value) : value_(value) {}
    template <std::signed_integral T>
    KVNNumber(T value) : value_(static_cast<std::int64_t>(value)) {}
    template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>) KVNNumber(T value)
        : value_(static_cast<std::uint64_t>(value)) {}
    KVNNumber(double value) : value_(value) {}
    KVNNumber(KVNDecimal value) : value_(std::move(value)) {}

    const Storage& storage() const { return value_; }
    bool isBoolean() const { return std::holds_alternative<bool>(value_); }
    const KVNDecimal* decimal() const { return std::get_if<KVNDecimal>(&value_); }

    // Non-zero (NaN included) is true.
    bool boolValue() const;
    // Truncated toward zero and saturated at the 64-bit limits; NaN gives 0.
    std::int64_t integerValue() const;
    // Booleans read "1" or "0"; doubles take their shortest round-trip form.
    std::string stringValue() const;

    friend bool operator==(const KVNNumber&, const KVNNumber&) = default;

private:
    Storage value_;
};

} // namespace analytics
