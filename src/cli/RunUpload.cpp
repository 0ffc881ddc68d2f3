#include "cli/RunUpload.h"

#include "model/KVNCodeMappingInfoContainer.h"
#include "network/CurlURLSession.h"
#include "network/PLRNetworkClient.h"
#include "ops/OperationQueue.h"
#include "pipeline/KVNProcessDSYMOperation.h"
#include "platform/Files.h"
#include "platform/Log.h"

namespace cli {

namespace {

// Created when the program starts and kept until it ends.
ops::OperationQueue& entryQueue() {
    static auto* queue = new ops::OperationQueue();
    return *queue;
}

} // namespace

void runUpload(const ValidatedArguments& arguments) {
    auto info = std::make_shared<KVNCodeMappingInfoContainer>();
    info->setDSYMFile(KVNDSYMFile::initWithURL(platform::AbsolutePath(arguments.path)));
    info->setAPIKey(arguments.apiKey);
    info->setPlatform(arguments.platform);

    auto operation = std::make_shared<KVNProcessDSYMOperation>();
    // The client lives until the operation tree has finished: this frame outlives the wait.
    auto networkClient = network::PLRNetworkClient::init();
    operation->setNetworkClient(networkClient);
    operation->setCodeMappingInfo(info);
    operation->setAsyncCompletion([](platform::ErrorPtr error) {
        if (error) {
            platform::Log(error->description());
        }
    });
    platform::Log("Submitting symbols from " + arguments.path);
    entryQueue().addOperations({operation}, true);
    // The uploads are over: let the client go and its transfer threads end before the program
    // exits.
    operation->operationQueue()->waitUntilAllOperationsAreFinished();
    networkClient.reset();
    network::WaitForSessionIOThreads(std::chrono::seconds(5));
}

} // namespace cli
