#pragma once

#include "network/KVNURLSessionConfiguration.h"
#include "network/PLRCertificatePinner.h"
#include "network/PLRNetworkResponseHandler.h"
#include "network/URLSession.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform {
class DispatchQueue;
}

namespace network {

// Sends requests as session tasks, classifies the responses, retries throttled and server-error
// responses after a back-off, and calls each request's completion handler exactly once. Several
// requests may be in flight at once, each with its own retry chain; a request in flight (or
// waiting to be retried) keeps the client alive. Releasing the client lets its session finish
// its tasks and invalidate.
class PLRNetworkClient : public std::enable_shared_from_this<PLRNetworkClient> {
public:
    using DataCompletionHandler = DataTaskCompletionHandler;
    using DownloadCompletionHandler = DownloadTaskCompletionHandler;
    using Certificates = std::optional<std::vector<CertificatePtr>>;

    // Null when the session cannot be created.
    static std::shared_ptr<PLRNetworkClient> init();
    // The queue receives completions and delegate callbacks; null lets the session make a serial
    // one.
    static std::shared_ptr<PLRNetworkClient>
    initWithQueue(std::shared_ptr<ops::OperationQueue> queue);
    // With certificates, server-trust challenges are decided by pinning to them.
    static std::shared_ptr<PLRNetworkClient>
    initWithQueue(std::shared_ptr<ops::OperationQueue> queue, Certificates pinnedCertificates);
    static std::shared_ptr<PLRNetworkClient>
    initWithSessionConfiguration(KVNURLSessionConfigurationPtr configuration,
                                 std::shared_ptr<ops::OperationQueue> queue,
                                 Certificates pinnedCertificates);

    ~PLRNetworkClient();
    PLRNetworkClient(const PLRNetworkClient&) = delete;
    PLRNetworkClient& operator=(const PLRNetworkClient&) = delete;

    const std::shared_ptr<URLSession>& session() const { return session_; }
    const std::shared_ptr<PLRCertificatePinner>& certPinner() const { return certPinner_; }

    // The handler receives (body, response, error): the error is the transport error, -4 or -5
    // (with the response), -6 when the retry limit is used up, or -3 (synchronously) when no task
    // could be created. It runs on the session's delegate queue (or the fallback task's queue).
    void startDataTaskWithRequest(const URLRequest& request,
                                  DataCompletionHandler completionHandler);
    void startDataTaskWithRequest(const URLRequest& request, std::uint64_t retryLimit,
                                  DataCompletionHandler completionHandler);
    void startDataTaskWithRequest(const URLRequest& request, std::uint64_t retryLimit,
                                  std::uint64_t tries, DataCompletionHandler completionHandler);
    void startDownloadTaskWithRequest(const URLRequest& request,
                                      DownloadCompletionHandler completionHandler);
    void startDownloadTaskWithRequest(const URLRequest& request, std::uint64_t retryLimit,
                                      DownloadCompletionHandler completionHandler);
    void startDownloadTaskWithRequest(const URLRequest& request, std::uint64_t retryLimit,
                                      std::uint64_t tries,
                                      DownloadCompletionHandler completionHandler);

    void invalidateAndCancel();

    // Session-delegate callbacks.
    void URLSessionDidBecomeInvalidWithError(const std::shared_ptr<URLSession>& session,
                                             platform::ErrorPtr error);
    void URLSessionDidReceiveChallenge(const std::shared_ptr<URLSession>& session,
                                       const URLAuthenticationChallenge& challenge,
                                       const ChallengeCompletionHandler& completionHandler);

    // Back-off.
    double randomDoubleWithMin(double min, double max);
    // Uniform in [0.9, 1.1), the bounds held as single-precision values.
    double generateRandomJitter();
    // Retry value x (retry count, or 1 for none) x jitter, in seconds.
    double computeDelayForResponse(const URLResponsePtr& response, std::uint64_t retryCount);
    void runAfterRetryValueFromResponse(const URLResponsePtr& response, std::uint64_t attempts,
                                        const std::shared_ptr<platform::DispatchQueue>& queue,
                                        std::function<void()> block);
    // On the global queue.
    void runAfterRetryValueFromResponse(const URLResponsePtr& response, std::uint64_t attempts,
                                        std::function<void()> block);

    explicit PLRNetworkClient(std::shared_ptr<PLRCertificatePinner> pinner);

private:
    std::shared_ptr<URLSession> session_;
    std::shared_ptr<PLRCertificatePinner> certPinner_;
};

} // namespace network
