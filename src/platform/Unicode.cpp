/*
 * Wraps ICU for text measures on UTF-8 input. Each function first converts the bytes to an ICU
 * UnicodeString, which holds UTF-16. Lengths and cut points are therefore counted in UTF-16 code
 * units or grapheme clusters, never in bytes. Lower-casing and grapheme breaking both use the root
 * locale, so results do not depend on the user's locale.
 */
#include "platform/Unicode.h"

#include <memory>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace platform {

std::string ToLowerFull(std::string_view utf8) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    // Full lower-casing can change the length, so callers must measure the result again rather
    // than reuse the input's length.
    text.toLower(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::size_t CountGraphemes(std::string_view utf8) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // If no break iterator can be made, code points are counted instead; this can give a larger
    // number for text with combining marks.
    if (U_FAILURE(status) || !it) {
        return static_cast<std::size_t>(text.countChar32());
    }
    it->setText(text);
    std::size_t count = 0;
    // Each next() returns the end of one cluster, so the count equals the number of clusters;
    // empty text gives DONE at once and a count of 0.
    for (int32_t pos = it->next(); pos != icu::BreakIterator::DONE; pos = it->next()) {
        ++count;
    }
    return count;
}

std::size_t CountUTF16Units(std::string_view utf8) {
    return static_cast<std::size_t>(
        icu::UnicodeString::fromUTF8(
            icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())))
            .length());
}

std::string TruncateToUTF16Units(std::string_view utf8, std::size_t maxUnits) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    if (static_cast<std::size_t>(text.length()) <= maxUnits) {
        return std::string(utf8);
    }
    auto cut = static_cast<int32_t>(maxUnits);
    // Example: "a" followed by one emoji is 3 units; with maxUnits 2, unit 1 is a lead surrogate,
    // so cut drops to 1 and only "a" is returned.
    if (cut > 0 && U16_IS_LEAD(text.charAt(cut - 1))) {
        --cut;
    }
    std::string out;
    text.tempSubString(0, cut).toUTF8String(out);
    return out;
}

} // namespace platform
