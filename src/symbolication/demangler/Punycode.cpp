/*
 * Decodes a Punycode string into UTF-8 in two passes. First, DecodeCodePoints copies the basic
 * characters that sit before the last '_'. It then reads variable-length deltas with ReadDelta and
 * inserts one code point per delta, retuning the bias with Adapt after each. DecodePunycodeToUTF8
 * then encodes the collected code points with AppendUTF8. Any failure along the way yields no
 * string at all, never a partial one.
 */
#include "symbolication/demangler/Punycode.h"

#include <cstdint>
#include <vector>

namespace symbolication::demangling {
namespace {

constexpr std::uint32_t kBase = 36;
constexpr std::uint32_t kTMin = 1;
constexpr std::uint32_t kTMax = 26;
constexpr std::uint32_t kSkew = 38;
constexpr std::uint32_t kDamp = 700;
constexpr std::uint32_t kInitialBias = 72;
constexpr std::uint32_t kInitialN = 128;
constexpr std::uint32_t kMaxCodePoint = 0x10FFFF;
// Keeps the running values well inside 64 bits and every delta inside 32.
constexpr std::uint64_t kMaxDelta = 0xFFFFFFFFULL;
// Decoding inserts into the middle of the output, so cost grows with the square of the
// length; real identifiers are far shorter than this.
constexpr std::size_t kMaxEncodedLength = 4096;

// Maps a-z to 0..25 and A-J to 26..35, one value per base-36 digit; any other byte, including '_'
// and decimal digits, gives -1 so ReadDelta fails.
int DigitValue(char c) {
    if (c >= 'a' && c <= 'z') {
        return c - 'a';
    }
    if (c >= 'A' && c <= 'J') {
        return c - 'A' + 26;
    }
    return -1;
}

// Derives the next bias from the last delta, dividing by kDamp only after the first delta and by 2
// otherwise. Example: delta 1000 over 2 points, not first: 500, plus 250 gives 750, one loop step
// leaves 21 with k 36, result 36 + 756/59 = 48.
std::uint32_t Adapt(std::uint32_t delta, std::uint32_t numPoints, bool firstTime) {
    delta = firstTime ? delta / kDamp : delta / 2;
    delta += delta / numPoints;
    std::uint32_t k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
        delta /= kBase - kTMin;
        k += kBase;
    }
    return k + (((kBase - kTMin + 1) * delta) / (delta + kSkew));
}

// Writes cp as one to four bytes chosen by range, so 0xE9 becomes 0xC3 0xA9; above U+10FFFF or in
// the surrogate range it writes nothing and fails.
bool AppendUTF8(std::uint32_t cp, std::string& out) {
    if (cp > kMaxCodePoint || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return false;
    }
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    return true;
}

// Reads one variable-length integer; adds it to i. False on truncation or overflow.
bool ReadDelta(std::string_view& input, std::uint32_t bias, std::uint64_t& i) {
    std::uint64_t w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
        if (input.empty()) {
            return false;
        }
        int digit = DigitValue(input.front());
        input.remove_prefix(1);
        if (digit < 0) {
            return false;
        }
        i += static_cast<std::uint64_t>(digit) * w;
        if (i > kMaxDelta) {
            return false;
        }
        // The threshold is clamped to 1..26 by how far k is past the bias, and a digit below it
        // ends the number. With bias 72, both k 36 and k 72 give 1, so "ba" reads 1, then 0, and
        // adds 1 to i.
        std::uint32_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
        if (static_cast<std::uint32_t>(digit) < t) {
            return true;
        }
        w *= kBase - t;
        if (w > kMaxDelta) {
            return false;
        }
    }
}

bool DecodeCodePoints(std::string_view input, std::vector<std::uint32_t>& out) {
    // Uses rfind, so a '_' inside the basic part stays literal; without any '_' the whole input is
    // deltas.
    std::size_t delimiter = input.rfind('_');
    if (delimiter != std::string_view::npos) {
        for (char c : input.substr(0, delimiter)) {
            if (static_cast<unsigned char>(c) > 0x7F) {
                return false;
            }
            out.push_back(static_cast<unsigned char>(c));
        }
        input.remove_prefix(delimiter + 1);
    }
    std::uint64_t n = kInitialN;
    std::uint64_t i = 0;
    std::uint32_t bias = kInitialBias;
    while (!input.empty()) {
        std::uint64_t oldI = i;
        if (!ReadDelta(input, bias, i)) {
            return false;
        }
        // i counts positions in the output plus the new point. Example: with 3 points and i 9,
        // points is 4, n rises by 2 and the point goes in at index 1; ++i makes the next delta
        // start after it.
        auto points = static_cast<std::uint32_t>(out.size() + 1);
        bias = Adapt(static_cast<std::uint32_t>(i - oldI), points, oldI == 0);
        n += i / points;
        i %= points;
        if (n < 0x80 || n > kMaxCodePoint) {
            return false;
        }
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(i), static_cast<std::uint32_t>(n));
        ++i;
    }
    return true;
}

} // namespace

std::optional<std::string> DecodePunycodeToUTF8(std::string_view encoded) {
    if (encoded.size() > kMaxEncodedLength) {
        return std::nullopt;
    }
    std::vector<std::uint32_t> points;
    if (!DecodeCodePoints(encoded, points)) {
        return std::nullopt;
    }
    std::string out;
    for (std::uint32_t cp : points) {
        if (!AppendUTF8(cp, out)) {
            return std::nullopt;
        }
    }
    return out;
}

} // namespace symbolication::demangling
