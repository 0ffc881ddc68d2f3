/*
 * main() checks, in order, the container and its existing file, the API key, and the parsed dSYM.
 * Each failure calls the handler with its own code. It then queues one branch on its serial queue:
 * cSYM generation when the host version reaches 101000, otherwise a dSYM submission. Both branches
 * end in finishWithError, which calls this operation's handler and marks it done. A null error
 * there means success.
 */
#include "pipeline/KVNProcessDSYMOperation.h"

#include "analytics/Tallion.h"
#include "model/KVNModel.h"
#include "pipeline/KVNGenerateCSYMOperation.h"
#include "pipeline/KVNSubmitDSYMOperation.h"
#include "pipeline/PLRHostVersion.h"
#include "platform/Files.h"

namespace {

platform::ErrorPtr processError(std::int64_t code, std::string reason) {
    return platform::Error::WithReason(KVNProcessDSYMErrorDomain, code, std::move(reason));
}

} // namespace

KVNProcessDSYMOperation::KVNProcessDSYMOperation()
    : operationQueue_(ops::OperationQueue::Create()) {
    // A limit of one makes the queue serial, so the generation step finishes before the compound
    // of submissions it queues on the same queue can start.
    operationQueue_->setMaxConcurrentOperationCount(1);
}

KVNProcessDSYMOperation::KVNProcessDSYMOperation(
    const std::shared_ptr<KVNCodeMappingInfoContainer>& codeMappingInfo,
    const std::shared_ptr<network::PLRNetworkClient>& networkClient, const void*)
    : KVNProcessDSYMOperation() {
    // Both are held weakly, so the caller must keep the container and client alive for the run.
    // Once the container is released, main() fails with code 3.
    codeMappingInfo_ = codeMappingInfo;
    networkClient_ = networkClient;
    analytics::Tallion::logCustomEventWithName("ProcessDSYM",
                                               {{"CSYM Submission Tool", "map-send"}});
}

void KVNProcessDSYMOperation::sendTallionKey(const std::string& key, bool value) {
    analytics::Tallion::logCustomEventWithName("ProcessDSYM", {{key, value ? "YES" : "NO"}});
}

void KVNProcessDSYMOperation::main() {
    sendTallionKey("Started", true);
    const auto info = codeMappingInfo();
    // A missing container, a missing URL and a file that no longer exists all give code 3.
    if (!info || !info->URL() || !platform::FileExists(*info->URL())) {
        finishWithError(processError(3, "File no longer exists"));
        return;
    }
    const bool validKey = KVNOrganization::validAPIKey(info->APIKey());
    sendTallionKey("API key valid", validKey);
    if (!validKey) {
        finishWithError(
            processError(0, "dSYM has invalid API key: " + info->APIKey().value_or("(null)")));
        return;
    }
    const auto dSYMFile = info->dSYMFile();
    sendTallionKey("Successfully parsed dSYM", dSYMFile != nullptr);
    if (!dSYMFile) {
        finishWithError(processError(1, "Processing dSYM failed"));
        return;
    }
    submitCodeMappingsFromDSYM(dSYMFile);
}

void KVNProcessDSYMOperation::submitCodeMappingsFromDSYM(
    const std::shared_ptr<KVNDSYMFile>& dSYMFile) {
    auto self = std::static_pointer_cast<KVNProcessDSYMOperation>(shared_from_this());
    // Captures this operation strongly, keeping it alive until the branch reports back. Every
    // branch outcome, success included, goes through finishWithError.
    Completion completion = [self](platform::ErrorPtr error) {
        self->finishWithError(error);
    };
    const bool canGenerateCSYM = PLRHostGetNormalizedOSVersion() >= 101000;
    sendTallionKey("Can generate cSYM", canGenerateCSYM);
    if (canGenerateCSYM) {
        enqueueSubmitCSYMOperationWithDSYM(dSYMFile, completion);
    } else {
        enqueueSubmitDSYMOperationWithDSYM(dSYMFile, completion);
    }
}

void KVNProcessDSYMOperation::enqueueSubmitCSYMOperationWithDSYM(
    const std::shared_ptr<KVNDSYMFile>&, Completion completion) {
    auto operation = std::make_shared<KVNGenerateCSYMOperation>(codeMappingInfo(), networkClient(),
                                                                operationQueue_);
    operation->setAsyncCompletion([completion](platform::ErrorPtr error) {
        // sendTallionKey is static, so the handler needs no reference to this operation. A null
        // error logs YES.
        sendTallionKey("Uploaded all cSYMs", error == nullptr);
        if (completion) {
            completion(error);
        }
    });
    operationQueue_->addOperation(operation);
}

void KVNProcessDSYMOperation::enqueueSubmitDSYMOperationWithDSYM(
    const std::shared_ptr<KVNDSYMFile>&, Completion completion) {
    auto operation = std::make_shared<KVNSubmitDSYMOperation>(codeMappingInfo(), operationQueue_,
                                                              networkClient());
    operation->setAsyncCompletion([completion](platform::ErrorPtr error) {
        if (completion) {
            completion(error);
        }
    });
    operationQueue_->addOperation(operation);
}

void KVNProcessDSYMOperation::finishWithError(const platform::ErrorPtr& error) {
    if (auto handler = asyncCompletion()) {
        handler(error);
    }
    // Follows the handler, so observers see the operation finished only after its handler returns.
    markDone();
}
