/*
 * Declares the dSYM submission operation. It receives its queue at construction and holds it, like
 * the network client, only weakly, so the creator must keep both alive while the operation and its
 * upload run.
 */
#pragma once

#include "model/KVNCodeMappingInfoContainer.h"
#include "ops/OperationQueue.h"
#include "ops/PLRAsyncOperation.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace network {
class PLRNetworkClient;
}

// Codes: 0 when no archiver is found, 1 when archiving fails, 2 for an empty archive, 3 for a
// failed upload.
inline constexpr const char* KVNSubmitDSYMErrorDomain = "com.korvane.mac.error-domain.submit-dsym";

// Zips the whole dSYM bundle with the archiver and uploads it. Finishes once the upload is
// queued; its completion runs when the upload has finished.
class KVNSubmitDSYMOperation : public PLRAsyncOperation {
public:
    KVNSubmitDSYMOperation(std::shared_ptr<KVNCodeMappingInfoContainer> codeMappingInfo,
                           const std::shared_ptr<ops::OperationQueue>& operationQueue,
                           const std::shared_ptr<network::PLRNetworkClient>& networkClient);

    const std::shared_ptr<KVNCodeMappingInfoContainer>& codeMappingInfo() const {
        return codeMappingInfo_;
    }
    std::shared_ptr<ops::OperationQueue> operationQueue() const { return operationQueue_.lock(); }
    std::shared_ptr<network::PLRNetworkClient> networkClient() const {
        return networkClient_.lock();
    }

    void main() override;
    bool zipDSYMAtPath(const std::string& path, std::vector<std::uint8_t>* data,
                       platform::ErrorPtr* error);
    bool zipTaskWithArguments(const std::vector<std::string>& arguments);
    void enqueueUploadDSYMOperationWithZipData(std::vector<std::uint8_t> data);
    void finishWithError(const platform::ErrorPtr& error);

private:
    std::shared_ptr<KVNCodeMappingInfoContainer> codeMappingInfo_;
    std::weak_ptr<ops::OperationQueue> operationQueue_;
    std::weak_ptr<network::PLRNetworkClient> networkClient_;
    // The archiver path chosen by main; empty until then.
    std::string archiverPath_;
};
