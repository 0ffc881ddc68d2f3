/*
 * Produces identifiers and hexadecimal text: random UUIDs from libuuid, process-unique strings
 * built on those UUIDs, and SHA-1 digests from OpenSSL. Byte-to-text conversion for the hex
 * outputs goes through HexLower.
 */
#include "platform/Identifiers.h"

#include <atomic>
#include <cstdio>
#include <openssl/evp.h>
#include <unistd.h>
#include <uuid/uuid.h>

namespace platform {

std::string NewUUIDString() {
    uuid_t uuid;
    uuid_generate_random(uuid);
    // Holds the 36 characters of canonical text plus the terminating NUL.
    char text[37];
    uuid_unparse_upper(uuid, text);
    return text;
}

std::string GloballyUniqueString() {
    static std::atomic<std::uint64_t> counter{0};
    char suffix[48];
    // Example: in process 1234, the first call appends "-1234-0000000000000001". The atomic
    // counter keeps concurrent callers distinct.
    std::snprintf(suffix, sizeof suffix, "-%d-%016llX", static_cast<int>(getpid()),
                  static_cast<unsigned long long>(++counter));
    return NewUUIDString() + suffix;
}

std::string HexLower(const std::uint8_t* bytes, std::size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        // Example: the byte 0xA7 becomes "a7".
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 0x0f]);
    }
    return out;
}

std::string UUIDBytesToHex(const std::array<std::uint8_t, 16>& bytes) {
    return HexLower(bytes.data(), bytes.size());
}

std::string UUIDBytesToHex(const std::uint8_t* bytes) { return HexLower(bytes, 16); }

std::string SHA1Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // length receives the digest size, 20 for SHA-1, so only those bytes are rendered.
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha1(), nullptr);
    return HexLower(digest, length);
}

} // namespace platform
