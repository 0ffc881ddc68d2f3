#pragma once

#include "model/KVNCodeMappingInfoContainer.h"
#include "ops/OperationQueue.h"
#include "ops/PLRAsyncOperation.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace network {
class PLRNetworkClient;
}

inline constexpr const char* KVNGenerateCSYMErrorDomain =
    "com.korvane.mac.error-domain.generate-csym-operation";

// Writes one cSYM per slice beside the dSYM, checks that every slice got one, then submits them
// all through one compound operation. Marks itself done once the compound is queued; its
// completion runs when the compound finishes.
class KVNGenerateCSYMOperation : public PLRAsyncOperation {
public:
    // Slices without a cSYM: (UUID or none, architecture), in slice order.
    using MissingCSYMs = std::vector<std::pair<std::optional<std::string>, std::string>>;

    KVNGenerateCSYMOperation(std::shared_ptr<KVNCodeMappingInfoContainer> codeMappingInfo,
                             const std::shared_ptr<network::PLRNetworkClient>& networkClient,
                             const std::shared_ptr<ops::OperationQueue>& operationQueue);

    const std::shared_ptr<KVNCodeMappingInfoContainer>& codeMappingInfo() const {
        return codeMappingInfo_;
    }
    void main() override { generateCSYMs(); }
    void generateCSYMs();
    MissingCSYMs
    checkForMissingCSYMsInResult(const std::map<std::string, std::string>& result) const;
    void finishWithMissingCSYMs(const MissingCSYMs& missing);
    void enqueueSubmitAllCSYMsOperation();
    void finishWithError(const platform::ErrorPtr& error);

private:
    std::shared_ptr<KVNCodeMappingInfoContainer> codeMappingInfo_;
    std::weak_ptr<network::PLRNetworkClient> networkClient_;
    std::weak_ptr<ops::OperationQueue> operationQueue_;
};
