#pragma once

#include "model/KVNCodeMapping.h"
#include "model/KVNCodeMappingInfoContainer.h"
#include "ops/OperationQueue.h"
#include "ops/PLRAsyncOperation.h"

#include <memory>
#include <string>

namespace network {
class PLRNetworkClient;
}

inline constexpr const char* KVNProcessDSYMErrorDomain =
    "com.korvane.mac.error-domain.process-dsym";

// The top-level operation of a run: checks the dSYM and the key, then starts the cSYM branch or
// the dSYM branch, chosen by the host version, on its own serial queue.
class KVNProcessDSYMOperation : public PLRAsyncOperation {
public:
    KVNProcessDSYMOperation();
    // Also records that the run came from this tool; the third argument is not used.
    KVNProcessDSYMOperation(const std::shared_ptr<KVNCodeMappingInfoContainer>& codeMappingInfo,
                            const std::shared_ptr<network::PLRNetworkClient>& networkClient,
                            const void* persistentStoreCoordinator);

    std::shared_ptr<KVNCodeMappingInfoContainer> codeMappingInfo() const {
        return codeMappingInfo_.lock();
    }
    void setCodeMappingInfo(const std::shared_ptr<KVNCodeMappingInfoContainer>& info) {
        codeMappingInfo_ = info;
    }
    std::shared_ptr<network::PLRNetworkClient> networkClient() const {
        return networkClient_.lock();
    }
    void setNetworkClient(const std::shared_ptr<network::PLRNetworkClient>& client) {
        networkClient_ = client;
    }
    const std::shared_ptr<ops::OperationQueue>& operationQueue() const { return operationQueue_; }

    void main() override;
    static void sendTallionKey(const std::string& key, bool value);
    void submitCodeMappingsFromDSYM(const std::shared_ptr<KVNDSYMFile>& dSYMFile);
    void enqueueSubmitCSYMOperationWithDSYM(const std::shared_ptr<KVNDSYMFile>& dSYMFile,
                                            Completion completion);
    void enqueueSubmitDSYMOperationWithDSYM(const std::shared_ptr<KVNDSYMFile>& dSYMFile,
                                            Completion completion);
    void finishWithError(const platform::ErrorPtr& error);

private:
    std::weak_ptr<KVNCodeMappingInfoContainer> codeMappingInfo_;
    std::weak_ptr<network::PLRNetworkClient> networkClient_;
    std::shared_ptr<ops::OperationQueue> operationQueue_;
};
