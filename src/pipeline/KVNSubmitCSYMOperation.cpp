/*
 * Turns one slice's cSYM into a queued upload. main reads the identifier, architecture and dSYM
 * path from the shared code-mapping info; zipCSYMWithUUID locates the cSYM, has gzipCSYMAtPath
 * compress it into a fresh temporary file and reads those bytes back. The bytes are then stored in
 * the info and an upload operation is queued. Each temporary file is removed by a delete operation
 * that depends on this one, so removal waits until this operation is done. On failure the
 * completion is called at once through finishWithError; otherwise it is called later, from the
 * upload's completion.
 */
#include "pipeline/KVNSubmitCSYMOperation.h"

#include "pipeline/KVNDeleteFileOperation.h"
#include "pipeline/KVNLog.h"
#include "pipeline/KVNUniqueFilenames.h"
#include "pipeline/KVNUploadCodeMappingOperation.h"
#include "platform/Assert.h"
#include "platform/Files.h"
#include "symbolication/KVNCSYMGeneratorUtilities.h"

#include <zlib.h>

namespace {

// Copies the file into a byte vector. When ReadFile yields nothing the result has no value, rather
// than being an empty vector, so callers can tell an unreadable file from an empty one.
std::optional<std::vector<std::uint8_t>> readBytes(const std::string& path) {
    auto contents = platform::ReadFile(path);
    if (!contents) {
        return std::nullopt;
    }
    return std::vector<std::uint8_t>(contents->begin(), contents->end());
}

} // namespace

KVNSubmitCSYMOperation::KVNSubmitCSYMOperation(
    std::shared_ptr<KVNCodeMappingInfoContainer> codeMappingInfo,
    const std::shared_ptr<network::PLRNetworkClient>& networkClient)
    : codeMappingInfo_(std::move(codeMappingInfo)), networkClient_(networkClient) {}

void KVNSubmitCSYMOperation::main() {
    // The compound that runs this operation hands it its queue before starting it.
    MAPSEND_ASSERT(operationQueue() != nullptr);
    // Absent values become "(null)" so they still read sensibly in error and log messages; an
    // absent URL becomes an empty path.
    const std::string uuid = codeMappingInfo_->UUID().value_or("(null)");
    const std::string architecture = codeMappingInfo_->architecture().value_or("(null)");
    const std::string dSYMPath = codeMappingInfo_->URL().value_or("");
    std::vector<std::uint8_t> data;
    platform::ErrorPtr error;
    // On failure, error holds the reason built by zipCSYMWithUUID and no upload is queued.
    if (!zipCSYMWithUUID(uuid, architecture, dSYMPath, &data, &error)) {
        finishWithError(error);
        return;
    }
    enqueueUploadCSYMOperationWithZipData(std::move(data));
    // Deletions that depend on this operation may start from here on. The upload works from the
    // bytes already stored in the info, not from the temporary files.
    markDone();
}

// Returns true with the gzipped bytes in *data, or false with a code-0 error in *error; either
// out-pointer may be null. A failed compression and an unreadable result share code 0 and differ
// only in their reason.
bool KVNSubmitCSYMOperation::zipCSYMWithUUID(const std::string& uuid,
                                             const std::string& architecture,
                                             const std::string& dSYMPath,
                                             std::vector<std::uint8_t>* data,
                                             platform::ErrorPtr* error) {
    // A fresh unique path per call keeps concurrent submissions for different slices from sharing
    // a file.
    const std::string location = KVNUniqueFilenames::kvn_uniqueZipFilePath();
    const std::string csymPath = symbolication::KVNCSYMGeneratorUtilities::csymPathForArchitecture(
        architecture, uuid, dSYMPath);
    std::string reason;
    if (gzipCSYMAtPath(csymPath, location)) {
        // The compressed file is still present here because its deletion waits for this operation,
        // which has not finished yet.
        if (auto bytes = readBytes(location)) {
            if (data) {
                *data = std::move(*bytes);
            }
            return true;
        }
        reason = "Compressed cSYM data is nil for uuid " + uuid + ", architecture: " + architecture;
    } else {
        reason =
            "Could not compress cSYM data for uuid " + uuid + ", architecture: " + architecture;
    }
    if (error) {
        *error = platform::Error::WithReason(KVNSubmitCSYMErrorDomain, 0, reason);
    }
    return false;
}

// Writes the whole cSYM through zlib's gzip writer into location and reports whether every step
// succeeded. Both the cSYM and location are queued for deletion whatever the outcome, so the
// caller must read location before this operation is done.
bool KVNSubmitCSYMOperation::gzipCSYMAtPath(const std::string& csymPath,
                                            const std::string& location) {
    bool result = true;
    // Opened before the source is read, so a successful open leaves location in place even when
    // the cSYM turns out to be unreadable.
    gzFile file = gzopen(location.c_str(), "w");
    const auto contents = platform::ReadFile(csymPath);
    // Queued straight after the read, so the cSYM is removed on every outcome once this operation
    // has finished.
    enqueueDeletionOfFile(csymPath);
    // A missing or unreadable cSYM would otherwise be uploaded as an empty one and reported as a
    // success.
    if (!contents || !file) {
        result = false;
    } else {
        // gzwrite takes an unsigned length and returns an int, so the data goes in chunks of at
        // most 2^30 bytes, which fit both types; a 3 GiB cSYM is written in three chunks.
        std::size_t offset = 0;
        while (offset < contents->size()) {
            const auto chunk =
                static_cast<unsigned>(std::min<std::size_t>(contents->size() - offset, 1u << 30));
            // A short write counts as failure. The loop stops there, but the file is still closed
            // below.
            if (gzwrite(file, contents->data() + offset, chunk) != static_cast<int>(chunk)) {
                result = false;
                break;
            }
            offset += chunk;
        }
    }
    // The last compressed bytes reach the file only here.
    if (file && gzclose(file) != Z_OK) {
        result = false;
    }
    // The deletion waits for this operation, which leaves zipCSYMWithUUID time to read the
    // compressed bytes back.
    enqueueDeletionOfFile(location);
    return result;
}

// The deletion depends on this operation, so it runs only after markDone. The queue behind
// operationQueue() must still exist, which main asserts up front.
void KVNSubmitCSYMOperation::enqueueDeletionOfFile(const std::string& path) {
    auto deletion = std::make_shared<KVNDeleteFileOperation>(path);
    deletion->addDependency(shared_from_this());
    operationQueue()->addOperation(deletion);
}

// Stores the bytes in the shared info, where the upload's encoder reads them, then queues the
// upload. The upload's completion holds a strong reference to this operation, so its completion
// can still be called after it is done. An upload error is wrapped as code 1 with the upload error
// underneath; success is only logged and leaves the error null.
void KVNSubmitCSYMOperation::enqueueUploadCSYMOperationWithZipData(std::vector<std::uint8_t> data) {
    codeMappingInfo_->setData(std::move(data));
    // If the client is already gone, networkClient() yields null and the upload reports a
    // task-not-created error instead of sending anything.
    auto upload = std::make_shared<KVNUploadCSYMOperation>(codeMappingInfo_, networkClient());
    auto self = std::static_pointer_cast<KVNSubmitCSYMOperation>(shared_from_this());
    upload->setAsyncCompletion([self](platform::ErrorPtr uploadError) {
        const std::string architecture = self->codeMappingInfo_->architecture().value_or("(null)");
        const std::string uuid = self->codeMappingInfo_->UUID().value_or("(null)");
        platform::ErrorPtr error;
        if (uploadError) {
            error = platform::Error::WithReason(KVNSubmitCSYMErrorDomain, 1,
                                                "[dSYM] Failed to submit cSYM for architecture " +
                                                    architecture + " with uuid " + uuid,
                                                uploadError);
        } else {
            KVNLog("Successfully submitted symbols for architecture " + architecture +
                   " with UUID " + uuid);
        }
        if (auto handler = self->asyncCompletion()) {
            handler(error);
        }
    });
    operationQueue()->addOperation(upload);
}

// Reports the error to the completion, if one is set, and finishes without queueing an upload.
void KVNSubmitCSYMOperation::finishWithError(const platform::ErrorPtr& error) {
    if (auto handler = asyncCompletion()) {
        handler(error);
    }
    markDone();
}
