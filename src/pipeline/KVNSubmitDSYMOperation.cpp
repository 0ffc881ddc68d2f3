/*
 * Uploads a whole dSYM bundle. main resolves the archiver's path, zipDSYMAtPath runs the archiver
 * on the bundle into a fresh temporary zip and reads the archive back, and the bytes go into the
 * shared code-mapping info before an upload is queued. The operation marks itself done once the
 * upload is queued and calls its completion from the upload's completion. Errors carry codes 0 to
 * 3 in this operation's domain.
 */
#include "pipeline/KVNSubmitDSYMOperation.h"

#include "pipeline/KVNArchiver.h"
#include "pipeline/KVNDeleteFileOperation.h"
#include "pipeline/KVNLog.h"
#include "pipeline/KVNUniqueFilenames.h"
#include "pipeline/KVNUploadCodeMappingOperation.h"
#include "platform/Assert.h"
#include "platform/Files.h"
#include "platform/Process.h"

namespace {

// Builds an error in this operation's domain, wrapping the error that caused it when one is given.
platform::ErrorPtr submitError(std::int64_t code, std::string reason,
                               platform::ErrorPtr underlying = nullptr) {
    return platform::Error::WithReason(KVNSubmitDSYMErrorDomain, code, std::move(reason),
                                       std::move(underlying));
}

} // namespace

KVNSubmitDSYMOperation::KVNSubmitDSYMOperation(
    std::shared_ptr<KVNCodeMappingInfoContainer> codeMappingInfo,
    const std::shared_ptr<ops::OperationQueue>& operationQueue,
    const std::shared_ptr<network::PLRNetworkClient>& networkClient)
    : codeMappingInfo_(std::move(codeMappingInfo)), operationQueue_(operationQueue),
      networkClient_(networkClient) {}

void KVNSubmitDSYMOperation::main() {
    // The queue is held weakly but is needed for the deletion and the upload, so it must outlive
    // this run.
    MAPSEND_ASSERT(operationQueue() != nullptr);
    const auto archiver = KVNArchiverPath();
    if (!archiver) {
        finishWithError(submitError(0, "Cannot use ditto - dSYM submission not possible"));
        return;
    }
    // Kept for zipTaskWithArguments, which falls back to the system archiver only while this is
    // empty.
    archiverPath_ = *archiver;
    std::vector<std::uint8_t> data;
    platform::ErrorPtr error;
    if (!zipDSYMAtPath(codeMappingInfo_->URL().value_or(""), &data, &error)) {
        finishWithError(error);
        return;
    }
    enqueueUploadDSYMOperationWithZipData(std::move(data));
    markDone();
}

bool KVNSubmitDSYMOperation::zipDSYMAtPath(const std::string& path, std::vector<std::uint8_t>* data,
                                           platform::ErrorPtr* error) {
    const std::string location = KVNUniqueFilenames::kvn_uniqueZipFilePath();
    platform::ErrorPtr failure;
    // The archiver's flags come first, followed by the source bundle and the archive to write.
    if (!zipTaskWithArguments({"-c", "-k", "--keepParent", path, location})) {
        // A failed archiver may have left part of an archive behind.
        platform::RemoveFile(location);
        failure = submitError(1, "Unable to create zip archive of dSYM");
    } else if (auto contents = platform::ReadFile(location); contents && !contents->empty()) {
        // Queued with no dependency, because the bytes are read into memory below before this
        // returns.
        operationQueue()->addOperation(std::make_shared<KVNDeleteFileOperation>(location));
        if (data) {
            data->assign(contents->begin(), contents->end());
        }
        return true;
    } else {
        // An empty archive is no archive: uploading it would pass for a delivered dSYM.
        platform::RemoveFile(location);
        failure = submitError(2, "Compressed dSYM data is nil");
    }
    // Code 1 means the archiver failed; code 2 means the archive was missing or empty.
    if (error) {
        *error = failure;
    }
    return false;
}

// Only exit status 0 counts as success.
bool KVNSubmitDSYMOperation::zipTaskWithArguments(const std::vector<std::string>& arguments) {
    // Empty when main has not run, so a direct call still uses the system archiver.
    const std::string archiver = archiverPath_.empty() ? KVNSystemArchiverPath : archiverPath_;
    return platform::RunProcess(archiver, arguments) == 0;
}

// The upload's completion holds this operation strongly. An upload failure becomes code 3, with
// the upload error's description in the reason and the error itself underneath. Success is logged
// with the dSYM file's URL, or "(null)" when there is no file.
void KVNSubmitDSYMOperation::enqueueUploadDSYMOperationWithZipData(std::vector<std::uint8_t> data) {
    codeMappingInfo_->setData(std::move(data));
    auto upload = std::make_shared<KVNUploadDSYMOperation>(codeMappingInfo_, networkClient());
    auto self = std::static_pointer_cast<KVNSubmitDSYMOperation>(shared_from_this());
    upload->setAsyncCompletion([self](platform::ErrorPtr uploadError) {
        platform::ErrorPtr error;
        if (uploadError) {
            error =
                submitError(3, "Unable to submit dSYM due to error: " + uploadError->description(),
                            uploadError);
        } else {
            const auto& file = self->codeMappingInfo_->dSYMFile();
            KVNLog("Successfully uploaded dSYM at " + (file ? file->URL() : std::string("(null)")));
        }
        if (auto handler = self->asyncCompletion()) {
            handler(error);
        }
    });
    operationQueue()->addOperation(upload);
}

// Reports the error to the completion, if one is set, and finishes without queueing an upload.
void KVNSubmitDSYMOperation::finishWithError(const platform::ErrorPtr& error) {
    if (auto handler = asyncCompletion()) {
        handler(error);
    }
    markDone();
}
