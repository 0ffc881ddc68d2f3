#pragma once

#include "model/KVNCodeMappingInfoContainer.h"
#include "network/PLRMultipartMimeStreamEncoder.h"
#include "network/URLRequest.h"
#include "ops/PLRAsyncOperation.h"

#include <memory>

namespace network {
class PLRNetworkClient;
}

// Builds and sends the multipart POST that carries one code mapping to the service. Subclasses
// add the fields that describe their artefact and the file part.
class KVNUploadCodeMappingOperation : public PLRAsyncOperation {
public:
    KVNUploadCodeMappingOperation(std::shared_ptr<KVNCodeMappingInfoContainer> codeMappingInfo,
                                  const std::shared_ptr<network::PLRNetworkClient>& networkClient);

    const std::shared_ptr<KVNCodeMappingInfoContainer>& codeMappingInfo() const {
        return codeMappingInfo_;
    }
    std::shared_ptr<network::PLRNetworkClient> networkClient() const {
        return networkClient_.lock();
    }

    void main() override;
    // The request as it is sent: URL, headers and the complete body.
    network::URLRequest makeRequest();

    virtual void injectCodeMappingDataWithEncoder(network::PLRMultipartMimeStreamEncoder& encoder);
    virtual void prepareToUpload();

private:
    std::shared_ptr<KVNCodeMappingInfoContainer> codeMappingInfo_;
    std::weak_ptr<network::PLRNetworkClient> networkClient_;
};

// One gzipped cSYM of one slice.
class KVNUploadCSYMOperation final : public KVNUploadCodeMappingOperation {
public:
    using KVNUploadCodeMappingOperation::KVNUploadCodeMappingOperation;
    void injectCodeMappingDataWithEncoder(network::PLRMultipartMimeStreamEncoder& encoder) override;
    void prepareToUpload() override {}
};

// The zipped dSYM bundle, described by every slice's identifier and architecture.
class KVNUploadDSYMOperation final : public KVNUploadCodeMappingOperation {
public:
    using KVNUploadCodeMappingOperation::KVNUploadCodeMappingOperation;
    void injectCodeMappingDataWithEncoder(network::PLRMultipartMimeStreamEncoder& encoder) override;
    void prepareToUpload() override {}
};
