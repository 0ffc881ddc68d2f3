/*
 * Checks strict UTF-8 and gives KVNSymbolRange its text path, its address test and its debug text.
 * filePath copies the component's path only after IsValidUTF8 accepts it, so a path that is not
 * UTF-8 reads as none.
 */
#include "symbolication/KVNSymbolRange.h"

#include <cstring>

namespace symbolication {

namespace {

// Bytes after a lead byte, or -1 for a byte that cannot lead.
int TrailCount(unsigned char lead) {
    if (lead < 0x80) {
        return 0;
    }
    if (lead >= 0xc2 && lead <= 0xdf) {
        return 1;
    }
    if (lead >= 0xe0 && lead <= 0xef) {
        return 2;
    }
    if (lead >= 0xf0 && lead <= 0xf4) {
        return 3;
    }
    // Continuation bytes, C0, C1 and F5 and above all end here.
    return -1;
}

} // namespace

bool IsValidUTF8(const char* text, std::size_t length) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t i = 0;
    while (i < length) {
        const unsigned char lead = bytes[i];
        const int trail = TrailCount(lead);
        if (trail < 0) {
            return false;
        }
        if (trail == 0) {
            ++i;
            continue;
        }
        // length - i counts the lead and every byte after it, so it must be larger than trail.
        // Example: length 3 with a three-byte lead at i 1 gives 3 - 1 = 2 ≤ 2, and the text is cut
        // off. The subtraction cannot wrap because i < length.
        if (length - i <= static_cast<std::size_t>(trail)) {
            return false; // cut off
        }
        // The second byte's range depends on the lead: it rules out overlong forms,
        // surrogates and values past U+10FFFF.
        const unsigned char second = bytes[i + 1];
        unsigned char low = 0x80;
        unsigned char high = 0xbf;
        if (lead == 0xe0) {
            low = 0xa0;
        } else if (lead == 0xed) {
            high = 0x9f;
        } else if (lead == 0xf0) {
            low = 0x90;
        } else if (lead == 0xf4) {
            high = 0x8f;
        }
        if (second < low || second > high) {
            return false;
        }
        // Bytes after the second need only the 10xxxxxx pattern, because all the limits that
        // depend on the lead fall on the second byte.
        for (int k = 2; k <= trail; ++k) {
            if ((bytes[i + static_cast<std::size_t>(k)] & 0xc0) != 0x80) {
                return false;
            }
        }
        i += static_cast<std::size_t>(trail) + 1;
    }
    return true;
}

std::optional<std::string> KVNSymbolRange::filePath() const {
    if (path_ == nullptr) {
        return std::nullopt;
    }
    // strlen needs a terminating NUL. The string built below is an owned copy, so it stays
    // readable after the borrowed pointer no longer is.
    const std::size_t length = std::strlen(path_);
    if (!IsValidUTF8(path_, length)) {
        return std::nullopt;
    }
    return std::string(path_, length);
}

int KVNSymbolRange::compareToAddress(std::uint64_t address) const {
    // The range is half-open. With location 0x100 and length 0x10, 0xFF gives -1, 0x10F gives 0
    // and 0x110 gives 1. A zero-length range contains no address.
    if (range_.location > address) {
        return -1;
    }
    if (range_.location + range_.length <= address) {
        return 1;
    }
    return 0;
}

std::string KVNSymbolRange::description() const {
    return "<Range: " + std::to_string(static_cast<std::int64_t>(range_.location)) + " " +
           std::to_string(static_cast<std::int64_t>(range_.length)) +
           ", symbol: " + std::to_string(symbolIndex_) + ", file: " + std::to_string(fileIndex_) +
           ", line: " + std::to_string(lineNumber_) + ">";
}

} // namespace symbolication
