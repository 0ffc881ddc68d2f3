/*
 * Hashes text by passing it straight to the platform SHA-1 hex helper.
 */
#include "model/KVNHashNSString.h"

#include "platform/Identifiers.h"

std::string KVNHashNSString(std::string_view string) {
    return platform::SHA1Hex(string);
}
