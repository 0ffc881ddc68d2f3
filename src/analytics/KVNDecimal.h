#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace analytics {

// An exact decimal number: sign, up to 38 significant decimal digits and a power-of-ten
// exponent from -128 to 127 (the range of the platform's decimal numbers). Money never goes
// through binary floating point; a value outside this range is refused (no value), never rounded.
class KVNDecimal {
public:
    static constexpr int kMaxDigits = 38;
    static constexpr int kMinExponent = -128;
    static constexpr int kMaxExponent = 127;

    KVNDecimal() = default; // zero
    explicit KVNDecimal(std::int64_t value);

    // Plain or scientific decimal text: [+-]digits[.digits][(e|E)[+-]digits], at least one
    // digit, no surrounding space. Nothing for malformed text or a value outside the range.
    static std::optional<KVNDecimal> FromString(std::string_view text);

    // Exact product with 10^power; nothing when the result falls outside the range.
    std::optional<KVNDecimal> multiplyingByPowerOf10(int power) const;
    // Exact product; nothing when it needs more than 38 digits or falls outside the range.
    std::optional<KVNDecimal> multiplying(const KVNDecimal& other) const;

    bool isZero() const { return digits_.empty(); }
    bool isNegative() const { return negative_; }
    bool boolValue() const { return !isZero(); }
    // Truncated toward zero, saturated at the 64-bit limits.
    std::int64_t integerValue() const;
    // Plain notation without exponent, e.g. "9990000", "-0.1"; also valid JSON number text.
    std::string stringValue() const;

    friend bool operator==(const KVNDecimal&, const KVNDecimal&) = default;

private:
    // Canonical form: digits without leading or trailing zeros (empty for zero), value =
    // (negative ? -1 : 1) * digits * 10^exponent. Zero is never negative.
    static std::optional<KVNDecimal> Make(bool negative, std::string digits, std::int64_t exponent);

    bool negative_ = false;
    std::string digits_;
    int exponent_ = 0;
};

} // namespace analytics
