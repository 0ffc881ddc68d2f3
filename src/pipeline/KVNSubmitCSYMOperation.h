/*
 * Declares the cSYM submission operation, which is both asynchronous and queue-aware. The queue
 * that runs it arrives through setOperationQueue and, like the network client, is held only
 * weakly, so the operation keeps neither alive. main expects the queue to be set before it runs.
 */
#pragma once

#include "model/KVNCodeMappingInfoContainer.h"
#include "ops/PLRAsyncOperation.h"
#include "ops/PLRQueueAwareOperation.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace network {
class PLRNetworkClient;
}

// Errors in this domain use code 0 for a failed compression and code 1 for a failed upload.
inline constexpr const char* KVNSubmitCSYMErrorDomain = "com.korvane.mac.error-domain.submit-csym";

// Gzips the cSYM of one slice and uploads it. Finishes once the upload is queued; its completion
// runs when the upload has finished.
class KVNSubmitCSYMOperation : public PLRAsyncOperation, public PLRQueueAwareOperation {
public:
    KVNSubmitCSYMOperation(std::shared_ptr<KVNCodeMappingInfoContainer> codeMappingInfo,
                           const std::shared_ptr<network::PLRNetworkClient>& networkClient);

    const std::shared_ptr<KVNCodeMappingInfoContainer>& codeMappingInfo() const {
        return codeMappingInfo_;
    }
    std::shared_ptr<network::PLRNetworkClient> networkClient() const {
        return networkClient_.lock();
    }
    // Locked on every call; it returns null once the queue has been released.
    std::shared_ptr<ops::OperationQueue> operationQueue() const override {
        return operationQueue_.lock();
    }
    void setOperationQueue(std::shared_ptr<ops::OperationQueue> queue) override {
        operationQueue_ = queue;
    }

    void main() override;
    bool zipCSYMWithUUID(const std::string& uuid, const std::string& architecture,
                         const std::string& dSYMPath, std::vector<std::uint8_t>* data,
                         platform::ErrorPtr* error);
    bool gzipCSYMAtPath(const std::string& csymPath, const std::string& location);
    void enqueueUploadCSYMOperationWithZipData(std::vector<std::uint8_t> data);
    void finishWithError(const platform::ErrorPtr& error);

private:
    void enqueueDeletionOfFile(const std::string& path);

    // Shared with the upload operation, which reads the compressed bytes stored in it.
    std::shared_ptr<KVNCodeMappingInfoContainer> codeMappingInfo_;
    // Weak: once the client is gone, networkClient() returns null and the upload fails instead of
    // sending.
    std::weak_ptr<network::PLRNetworkClient> networkClient_;
    std::weak_ptr<ops::OperationQueue> operationQueue_;
};
