/*
 * Parses, multiplies and prints exact decimals held as a sign, a digit string and a power-of-ten
 * exponent. Every construction path ends in Make, which strips leading and trailing zeros, moves
 * the trailing zeros into the exponent and refuses values beyond the digit and exponent limits, so
 * equality can compare the fields directly. FromString collects the digits, counts the fraction
 * digits and subtracts that count from the parsed exponent. Multiplication works on the digit
 * strings in schoolbook fashion and adds the exponents.
 */
#include "analytics/KVNDecimal.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace analytics {

namespace {

// Exponents beyond this are far outside the range; clamping keeps parsing free of overflow.
constexpr std::int64_t kExponentClamp = 1'000'000;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads [(e|E)[+-]digits] at the end of the text; false when malformed.
bool ParseExponent(std::string_view text, std::int64_t& exponent) {
    exponent = 0;
    if (text.empty()) {
        return true;
    }
    if (text.front() != 'e' && text.front() != 'E') {
        return false;
    }
    text.remove_prefix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (!IsDigit(c)) {
            return false;
        }
        // Clamping at each step means an exponent of twenty nines parses as 1000000 without
        // overflow, and Make then refuses it.
        exponent = std::min(exponent * 10 + (c - '0'), kExponentClamp);
    }
    if (negative) {
        exponent = -exponent;
    }
    return true;
}

std::string MultiplyDigits(const std::string& a, const std::string& b) {
    std::vector<int> sum(a.size() + b.size(), 0);
    for (std::size_t i = a.size(); i-- > 0;) {
        for (std::size_t j = b.size(); j-- > 0;) {
            // The product of digits i and j lands in column i+j+1: "12" times "3" fills the
            // columns [0,3,6], giving "036", and Make strips the leading zero.
            sum[i + j + 1] += (a[i] - '0') * (b[j] - '0');
        }
    }
    // Carries move from right to left; column 0 ends as a single digit because an m-digit by
    // n-digit product has at most m+n digits.
    for (std::size_t k = sum.size(); k-- > 1;) {
        sum[k - 1] += sum[k] / 10;
        sum[k] %= 10;
    }
    std::string out;
    out.reserve(sum.size());
    for (int d : sum) {
        out.push_back(static_cast<char>('0' + d));
    }
    return out;
}

} // namespace

KVNDecimal::KVNDecimal(std::int64_t value) {
    // Unsigned magnitude so that the most negative value converts too.
    std::uint64_t magnitude =
        value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    *this = *Make(value < 0, std::to_string(magnitude), 0);
}

std::optional<KVNDecimal> KVNDecimal::Make(bool negative, std::string digits,
                                           std::int64_t exponent) {
    const auto first = digits.find_first_not_of('0');
    if (first == std::string::npos) {
        // All zeros, or no digits at all, give the canonical zero whatever the sign and exponent.
        return KVNDecimal();
    }
    digits.erase(0, first);
    const auto last = digits.find_last_not_of('0');
    // With digits "001200" and exponent -3, the leading zeros go, giving "1200"; the last non-zero
    // digit is at index 1, so 2 is added to the exponent, giving digits "12" and exponent -1,
    // which is 1.2.
    exponent += static_cast<std::int64_t>(digits.size() - 1 - last);
    digits.erase(last + 1);
    // Trailing zeros above the largest exponent move back into the digits.
    const std::int64_t spill = std::max<std::int64_t>(0, exponent - kMaxExponent);
    // Spilled digits count toward the 38-digit limit: "5" at exponent 130 spills 3 and counts as 4
    // digits. An exponent below -128 is refused.
    if (exponent < kMinExponent || static_cast<std::int64_t>(digits.size()) + spill > kMaxDigits) {
        return std::nullopt;
    }
    KVNDecimal result;
    result.negative_ = negative;
    result.digits_ = std::move(digits);
    result.exponent_ = static_cast<int>(exponent);
    return result;
}

std::optional<KVNDecimal> KVNDecimal::FromString(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::string digits;
    std::int64_t fractionDigits = 0;
    bool seenPoint = false;
    std::size_t pos = 0;
    // Digits and at most one point are read, and the first other character ends the mantissa. In
    // "1.5.2" the second point stops the loop, and ".2" then fails as an exponent.
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (IsDigit(c)) {
            digits.push_back(c);
            fractionDigits += seenPoint ? 1 : 0;
        } else if (c == '.' && !seenPoint) {
            seenPoint = true;
        } else {
            break;
        }
    }
    std::int64_t exponent = 0;
    if (digits.empty() || !ParseExponent(text.substr(pos), exponent)) {
        return std::nullopt;
    }
    // For "12.50e2", the digits are "1250" with 2 fraction digits, so Make gets exponent 0 and
    // strips the trailing zero, giving "125" with exponent 1, which is 1250.
    return Make(negative, std::move(digits), exponent - fractionDigits);
}

std::optional<KVNDecimal> KVNDecimal::multiplyingByPowerOf10(int power) const {
    if (isZero()) {
        // Zero stays zero for any power, so it is never refused.
        return *this;
    }
    return Make(negative_, digits_, static_cast<std::int64_t>(exponent_) + power);
}

std::optional<KVNDecimal> KVNDecimal::multiplying(const KVNDecimal& other) const {
    if (isZero() || other.isZero()) {
        return KVNDecimal();
    }
    return Make(negative_ != other.negative_, MultiplyDigits(digits_, other.digits_),
                static_cast<std::int64_t>(exponent_) + other.exponent_);
}

std::int64_t KVNDecimal::integerValue() const {
    // whole counts the digits left of the decimal point: digits "125" with exponent -1 give 2, so
    // the integer part is 12.
    const auto whole = static_cast<std::int64_t>(digits_.size()) + exponent_;
    if (whole <= 0) {
        return 0;
    }
    constexpr std::uint64_t kMaxMagnitude =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // A negative value may reach 2^63 in magnitude, one more than a positive one.
    const std::uint64_t limit = negative_ ? kMaxMagnitude + 1 : kMaxMagnitude;
    std::uint64_t magnitude = 0;
    for (std::int64_t i = 0; i < whole; ++i) {
        const auto index = static_cast<std::size_t>(i);
        const unsigned digit =
            index < digits_.size() ? static_cast<unsigned>(digits_[index] - '0') : 0;
        // Checked before multiplying, so the result saturates at min or max as soon as the next
        // step would pass the limit.
        if (magnitude > (limit - digit) / 10) {
            return negative_ ? std::numeric_limits<std::int64_t>::min()
                             : std::numeric_limits<std::int64_t>::max();
        }
        magnitude = magnitude * 10 + digit;
    }
    // Negating in unsigned arithmetic and then casting turns a magnitude of 2^63 into the most
    // negative value without signed overflow.
    return negative_ ? static_cast<std::int64_t>(0 - magnitude)
                     : static_cast<std::int64_t>(magnitude);
}

std::string KVNDecimal::stringValue() const {
    if (isZero()) {
        return "0";
    }
    std::string out = negative_ ? "-" : "";
    const auto count = static_cast<std::int64_t>(digits_.size());
    // There are three layouts: "12" with exponent 2 gives "1200", with exponent -1 gives "1.2",
    // and with exponent -3 gives "0.012".
    if (exponent_ >= 0) {
        out += digits_;
        out.append(static_cast<std::size_t>(exponent_), '0');
    } else if (count > -exponent_) {
        const auto point = static_cast<std::size_t>(count + exponent_);
        out += digits_.substr(0, point);
        out += '.';
        out += digits_.substr(point);
    } else {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent_ - count), '0');
        out += digits_;
    }
    return out;
}

} // namespace analytics
