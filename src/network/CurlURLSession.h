#pragma once

#include "network/KVNURLSessionConfiguration.h"
#include "network/URLSession.h"

#include <chrono>
#include <memory>
#include <string>

namespace network {

class CurlSessionCore;

// Waits until no session I/O thread is left (each ends soon after its last transfer). A program
// calls it before it exits so that no transfer is cut off half torn down.
bool WaitForSessionIOThreads(std::chrono::milliseconds timeout);

// The primary session: one libcurl multi handle driven by one I/O thread (running while the
// session has work), completions and delegate callbacks on the delegate queue, and the
// server-trust challenge offered to the delegate whenever a TLS connection is set up.
class CurlURLSession : public URLSession {
public:
    static std::shared_ptr<CurlURLSession>
    Create(KVNURLSessionConfigurationPtr configuration,
           std::shared_ptr<URLSessionDelegate> delegate,
           std::shared_ptr<ops::OperationQueue> delegateQueue);

    explicit CurlURLSession(std::shared_ptr<CurlSessionCore> core);
    // Running tasks finish; the session then lets go of its delegate.
    ~CurlURLSession() override;

    std::shared_ptr<URLSessionDelegate> delegate() const override;
    std::shared_ptr<ops::OperationQueue> delegateQueue() const override;
    std::shared_ptr<KVNURLSessionConfiguration> configuration() const override;
    std::string sessionDescription() const override;
    void setSessionDescription(std::string description) override;

    // Null once the session is invalidated.
    URLSessionTaskPtr dataTaskWithRequest(const URLRequest& request) override;
    URLSessionTaskPtr dataTaskWithRequest(const URLRequest& request,
                                          DataTaskCompletionHandler completionHandler) override;
    URLSessionTaskPtr uploadTaskWithRequest(const URLRequest& request,
                                            const std::string& fromFile) override;
    URLSessionTaskPtr uploadTaskWithRequest(const URLRequest& request, const std::string& fromFile,
                                            DataTaskCompletionHandler completionHandler) override;
    URLSessionTaskPtr downloadTaskWithRequest(const URLRequest& request) override;
    URLSessionTaskPtr
    downloadTaskWithRequest(const URLRequest& request,
                            DownloadTaskCompletionHandler completionHandler) override;
    URLSessionTaskPtr downloadTaskWithURL(const std::string& url) override;

    // The live tasks by kind, on the delegate queue.
    void getTasksWithCompletionHandler(TaskListsHandler completionHandler) override;
    void finishTasksAndInvalidate() override;
    void invalidateAndCancel() override;

private:
    URLSessionTaskPtr makeTask(URLSessionTaskKind kind, URLRequest request,
                               DataTaskCompletionHandler dataHandler,
                               DownloadTaskCompletionHandler downloadHandler);

    std::shared_ptr<CurlSessionCore> core_;
};

} // namespace network
