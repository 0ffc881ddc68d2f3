/*
 * Converts the number variant to a boolean, a 64-bit integer or text by visiting whichever
 * alternative it holds, with one lambda per alternative combined by Overloaded. Doubles get a
 * saturating truncation and the shortest text that reads back exactly. Unsigned values above the
 * signed maximum clamp, and decimals use their own conversions.
 */
#include "analytics/KVNNumber.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace analytics {

namespace {

std::int64_t SaturatingInteger(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    // 2^63 is exactly representable; anything at or above it does not fit.
    constexpr double kLimit = 9223372036854775808.0;
    // Values at or above 2^63, +inf included, saturate at max, where the cast would be undefined.
    if (value >= kLimit) {
        return std::numeric_limits<std::int64_t>::max();
    }
    // -2^63 itself fits, so only values below it, -inf included, saturate at min.
    if (value < -kLimit) {
        return std::numeric_limits<std::int64_t>::min();
    }
    // The cast truncates toward zero, so -2.7 gives -2.
    return static_cast<std::int64_t>(value);
}

std::string DoubleText(double value) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value > 0 ? "inf" : "-inf";
    }
    char buffer[64];
    // to_chars without a format gives the shortest text that reads back as the same double, so 0.1
    // gives "0.1"; 64 characters exceed its longest output.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// Overloaded merges the lambdas into one visitor for std::visit, and the deduction guide lets the
// braced form be written without naming their types.
template <class... F> struct Overloaded : F... { using F::operator()...; };
template <class... F> Overloaded(F...) -> Overloaded<F...>;

} // namespace

bool KVNNumber::boolValue() const {
    return std::visit(Overloaded{[](bool v) { return v; }, [](std::int64_t v) { return v != 0; },
                                 [](std::uint64_t v) { return v != 0; },
                                 [](double v) { return v != 0.0; },
                                 [](const KVNDecimal& v) {
                                     return v.boolValue();
                                 }},
                      value_);
}

std::int64_t KVNNumber::integerValue() const {
    return std::visit(Overloaded{[](bool v) -> std::int64_t { return v ? 1 : 0; },
                                 [](std::int64_t v) { return v; },
                                 [](std::uint64_t v) {
                                     constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
                                     // 2^64-1, for example, clamps to the largest int64 value.
                                     return v > static_cast<std::uint64_t>(kMax)
                                                ? kMax
                                                : static_cast<std::int64_t>(v);
                                 },
                                 [](double v) { return SaturatingInteger(v); },
                                 [](const KVNDecimal& v) {
                                     return v.integerValue();
                                 }},
                      value_);
}

std::string KVNNumber::stringValue() const {
    return std::visit(Overloaded{[](bool v) -> std::string { return v ? "1" : "0"; },
                                 [](std::int64_t v) { return std::to_string(v); },
                                 [](std::uint64_t v) { return std::to_string(v); },
                                 [](double v) { return DoubleText(v); },
                                 [](const KVNDecimal& v) {
                                     return v.stringValue();
                                 }},
                      value_);
}

} // namespace analytics
