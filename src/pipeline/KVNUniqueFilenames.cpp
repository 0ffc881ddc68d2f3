/*
 * Builds temporary names from one new globally unique string per call: a zip path inside the
 * temporary directory, or a relative "<unique>/gz" file name for an upload.
 */
#include "pipeline/KVNUniqueFilenames.h"

#include "platform/Files.h"
#include "platform/Identifiers.h"

std::string KVNUniqueFilenames::kvn_uniqueString() {
    return platform::GloballyUniqueString();
}

std::string KVNUniqueFilenames::kvn_uniqueZipFilePath() {
    return platform::JoinPath(platform::TemporaryDirectory(), kvn_uniqueString()) + ".zip";
}

std::string KVNUniqueFilenames::kvn_uniqueGZipFileName() {
    return kvn_uniqueString() + "/gz";
}
