/*
 * Runs the generator on the dSYM's path and compares its result with the dSYM's slices. On a
 * mismatch or an empty result it fails through the completion handler, after logging an analytics
 * event. Otherwise it builds one submit operation per slice and wraps them in a compound. The
 * compound goes on the weakly held queue, and its completion forwards to this operation's handler.
 * The operation marks itself done right after queuing.
 */
#include "pipeline/KVNGenerateCSYMOperation.h"

#include "analytics/Tallion.h"
#include "ops/PLRCompoundOperation.h"
#include "pipeline/KVNSubmitCSYMOperation.h"
#include "platform/Assert.h"
#include "symbolication/CSYMGenerator.h"

namespace {

// The missing slices in the platform's dictionary notation, kept on one line so that the final
// error stays one log line.
std::string describe(const KVNGenerateCSYMOperation::MissingCSYMs& missing) {
    // Example: one slice without a UUID for arm64 gives "{ (no UUID) = arm64; }".
    std::string text = "{";
    for (const auto& [uuid, architecture] : missing) {
        text += " " + uuid.value_or("(no UUID)") + " = " + architecture + ";";
    }
    return text + " }";
}

} // namespace

KVNGenerateCSYMOperation::KVNGenerateCSYMOperation(
    std::shared_ptr<KVNCodeMappingInfoContainer> codeMappingInfo,
    const std::shared_ptr<network::PLRNetworkClient>& networkClient,
    const std::shared_ptr<ops::OperationQueue>& operationQueue)
    : codeMappingInfo_(std::move(codeMappingInfo)), networkClient_(networkClient),
      operationQueue_(operationQueue) {}

void KVNGenerateCSYMOperation::generateCSYMs() {
    const auto result = symbolication::CSYMGenerator::generateCSYMsFromDSYMAtPath(
        codeMappingInfo_->URL().value_or(""));
    // Missing slices are checked before emptiness, so slices that all failed to produce a cSYM
    // report the missing list with code 1, not code 2.
    const auto missing = checkForMissingCSYMsInResult(result);
    if (!missing.empty()) {
        finishWithMissingCSYMs(missing);
        return;
    }
    if (result.empty()) {
        // A dSYM whose DWARF file yields no slice would otherwise upload nothing and succeed.
        finishWithError(platform::Error::WithReason(
            KVNGenerateCSYMErrorDomain, 2,
            "Failed to generate cSYMs: the dSYM contains no architecture slices"));
        return;
    }
    enqueueSubmitAllCSYMsOperation();
    // On a serial queue, such as the one KVNProcessDSYMOperation passes in, the compound can start
    // only after this call frees the slot.
    markDone();
}

KVNGenerateCSYMOperation::MissingCSYMs KVNGenerateCSYMOperation::checkForMissingCSYMsInResult(
    const std::map<std::string, std::string>& result) const {
    MissingCSYMs missing;
    if (const auto& file = codeMappingInfo_->dSYMFile()) {
        file->enumerateUUIDs(
            [&](const std::optional<std::string>& uuid, const std::string& architecture) {
                // A slice with no UUID always counts as missing, since the result is looked up by
                // UUID.
                if (!uuid || result.count(*uuid) == 0) {
                    missing.emplace_back(uuid, architecture);
                }
            });
    }
    return missing;
}

void KVNGenerateCSYMOperation::finishWithMissingCSYMs(const MissingCSYMs& missing) {
    finishWithError(platform::Error::WithReason(KVNGenerateCSYMErrorDomain, 1,
                                                "Failed to generate cSYMs for architectures: " +
                                                    describe(missing)));
}

void KVNGenerateCSYMOperation::enqueueSubmitAllCSYMsOperation() {
    auto queue = operationQueue_.lock();
    MAPSEND_ASSERT(queue != nullptr);
    const auto client = networkClient_.lock();
    std::vector<std::shared_ptr<PLRAsyncOperation>> submissions;
    codeMappingInfo_->dSYMFile()->enumerateUUIDs(
        [&](const std::optional<std::string>& uuid, const std::string& architecture) {
            // Each submission gets a copy of the container set to that slice's UUID and
            // architecture.
            auto copy = codeMappingInfo_->copy();
            copy->setUUID(uuid);
            copy->setArchitecture(architecture);
            submissions.push_back(std::make_shared<KVNSubmitCSYMOperation>(copy, client));
        });
    auto compound = std::make_shared<PLRCompoundOperation>();
    compound->setOperations(submissions);
    auto self = std::static_pointer_cast<KVNGenerateCSYMOperation>(shared_from_this());
    // The handler holds this operation strongly, so its handler stays reachable after markDone and
    // after the queue releases it. The compound's error, null on full success, is passed straight
    // through.
    compound->setAsyncCompletion([self](platform::ErrorPtr error) {
        if (auto handler = self->asyncCompletion()) {
            handler(error);
        }
    });
    queue->addOperation(compound);
}

void KVNGenerateCSYMOperation::finishWithError(const platform::ErrorPtr& error) {
    // Logged only on failure paths.
    analytics::Tallion::logCustomEventWithName("CSYMGeneration", {{"Succeeded", "NO"}});
    if (auto handler = asyncCompletion()) {
        handler(error);
    }
    markDone();
}
