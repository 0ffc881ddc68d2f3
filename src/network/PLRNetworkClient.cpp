/*
 * Runs each request as a chain of session tasks. StartTask creates and resumes one task, and when
 * it completes it asks the response handler whether to retry. A finished request goes to the
 * caller's handler, while a retry is scheduled after a jittered back-off and restarts through the
 * public start methods with tries raised by one. Each pending callback holds the client by shared
 * pointer while the session's delegate holds it only weakly, so the client lives as long as work
 * is outstanding. Server-trust challenges go to the pinner unless there is no pinner or the kit
 * platform's debug flag is set.
 */
#include "network/PLRNetworkClient.h"

#include "network/KVNURLSession.h"
#include "network/KitPlatformHooks.h"
#include "platform/Dispatch.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>

namespace network {

namespace {

// The session's delegate. It refers to the client weakly: requests in flight keep the client
// alive, so the client can go (and invalidate its session) once nothing is outstanding.
class ClientSessionDelegate final : public URLSessionDelegate {
public:
    explicit ClientSessionDelegate(std::weak_ptr<PLRNetworkClient> client)
        : client_(std::move(client)) {}

    // Answers true for exactly the two callbacks this delegate forwards.
    bool respondsToSelector(URLSessionDelegateSelector selector) const override {
        return selector == URLSessionDelegateSelector::DidBecomeInvalidWithError ||
               selector == URLSessionDelegateSelector::DidReceiveChallenge;
    }
    void URLSessionDidBecomeInvalidWithError(const std::shared_ptr<URLSession>& session,
                                             platform::ErrorPtr error) override {
        if (auto client = client_.lock()) {
            client->URLSessionDidBecomeInvalidWithError(session, std::move(error));
        }
    }
    void URLSessionDidReceiveChallenge(const std::shared_ptr<URLSession>& session,
                                       const URLAuthenticationChallenge& challenge,
                                       ChallengeCompletionHandler completionHandler) override {
        if (auto client = client_.lock()) {
            client->URLSessionDidReceiveChallenge(session, challenge, completionHandler);
            return;
        }
        // After the client is gone the challenge still gets its one answer, which is default
        // handling rather than pinning.
        completionHandler(URLSessionAuthChallengeDisposition::PerformDefaultHandling, nullptr);
    }

private:
    std::weak_ptr<PLRNetworkClient> client_;
};

// The overloads are chosen by handler type, so StartTask can make either kind of task.
URLSessionTaskPtr MakeTask(URLSession& session, const URLRequest& request,
                           DataTaskCompletionHandler handler) {
    return session.dataTaskWithRequest(request, std::move(handler));
}

URLSessionTaskPtr MakeTask(URLSession& session, const URLRequest& request,
                           DownloadTaskCompletionHandler handler) {
    return session.downloadTaskWithRequest(request, std::move(handler));
}

// A retry re-enters through the public start methods, so it runs exactly like a first attempt,
// only with a higher try count.
void Restart(PLRNetworkClient& client, const URLRequest& request, std::uint64_t limit,
             std::uint64_t tries, const DataTaskCompletionHandler& handler) {
    client.startDataTaskWithRequest(request, limit, tries, handler);
}

void Restart(PLRNetworkClient& client, const URLRequest& request, std::uint64_t limit,
             std::uint64_t tries, const DownloadTaskCompletionHandler& handler) {
    client.startDownloadTaskWithRequest(request, limit, tries, handler);
}

// One attempt of a request: the outcome goes to the handler, or a retry is scheduled.
template <typename Body>
void StartTask(const std::shared_ptr<PLRNetworkClient>& client, const URLRequest& request,
               std::uint64_t limit, std::uint64_t tries,
               std::function<void(Body, URLResponsePtr, platform::ErrorPtr)> handler) {
    using Handler = std::function<void(Body, URLResponsePtr, platform::ErrorPtr)>;
    // A null handler is replaced by a no-op, so the outcome paths below can call it without
    // checks.
    if (!handler) {
        handler = [](Body, URLResponsePtr, platform::ErrorPtr) {
        };
    }
    // Holding client by shared pointer keeps the client alive until this attempt completes;
    // request and handler are captured by value so later attempts can reuse them.
    Handler onComplete = [client, request, limit, tries,
                          handler](Body body, URLResponsePtr response, platform::ErrorPtr error) {
        PLRNetworkResponseHandler::handleCompletedResponse(
            response, request, error, [&](bool retry, platform::ErrorPtr decided) {
                if (!retry) {
                    handler(std::move(body), response, std::move(decided));
                } else if (tries >= limit) {
                    handler(
                        Body{}, nullptr,
                        PLRNetworkResponseHandler::errorForCode(PLRNetworkErrorRetryLimitReached));
                } else {
                    // The delay is scaled by tries, the number of retries already made; the new
                    // attempt gets tries + 1.
                    client->runAfterRetryValueFromResponse(
                        response, tries, [client, request, limit, tries, handler] {
                            Restart(*client, request, limit, tries + 1, handler);
                        });
                }
            });
    };
    URLSessionTaskPtr task = MakeTask(*client->session(), request, std::move(onComplete));
    // When no task can be made, the handler is called synchronously on the caller's thread, before
    // this returns.
    if (!task) {
        handler(Body{}, nullptr,
                PLRNetworkResponseHandler::errorForCode(PLRNetworkErrorTaskNotCreated));
        return;
    }
    task->resume();
}

std::mutex& RandomMutex() {
    static std::mutex mutex;
    return mutex;
}

} // namespace

std::shared_ptr<PLRNetworkClient> PLRNetworkClient::init() {
    return initWithQueue(nullptr);
}

std::shared_ptr<PLRNetworkClient>
PLRNetworkClient::initWithQueue(std::shared_ptr<ops::OperationQueue> queue) {
    return initWithQueue(std::move(queue), std::nullopt);
}

std::shared_ptr<PLRNetworkClient>
PLRNetworkClient::initWithQueue(std::shared_ptr<ops::OperationQueue> queue,
                                Certificates pinnedCertificates) {
    return initWithSessionConfiguration(KVNURLSessionConfiguration::defaultSessionConfiguration(),
                                        std::move(queue), std::move(pinnedCertificates));
}

// Any present array makes a pinner, and an empty one makes a pinner that rejects every server;
// nullopt leaves challenges to default handling.
std::shared_ptr<PLRNetworkClient>
PLRNetworkClient::initWithSessionConfiguration(KVNURLSessionConfigurationPtr configuration,
                                               std::shared_ptr<ops::OperationQueue> queue,
                                               Certificates pinnedCertificates) {
    std::shared_ptr<PLRCertificatePinner> pinner;
    if (pinnedCertificates) {
        pinner = PLRCertificatePinner::initWithCertificates(std::move(*pinnedCertificates));
    }
    auto client = std::make_shared<PLRNetworkClient>(std::move(pinner));
    // The delegate is made only after client exists, so it can hold a weak reference back to it.
    auto delegate = std::make_shared<ClientSessionDelegate>(client);
    client->session_ = KVNURLSession::sessionWithConfiguration(std::move(configuration), delegate,
                                                               std::move(queue));
    // If no session can be made the whole init fails, and the half-built client is released.
    if (!client->session_) {
        return nullptr;
    }
    return client;
}

PLRNetworkClient::PLRNetworkClient(std::shared_ptr<PLRCertificatePinner> pinner)
    : certPinner_(std::move(pinner)) {}

PLRNetworkClient::~PLRNetworkClient() {
    // Lets outstanding tasks finish rather than cancelling them; session_ is null only when init
    // failed.
    if (session_) {
        session_->finishTasksAndInvalidate();
    }
}

void PLRNetworkClient::startDataTaskWithRequest(const URLRequest& request,
                                                DataCompletionHandler completionHandler) {
    // Defaults to PLRNetworkMaximumRetryCount as the limit and starts from tries 0.
    startDataTaskWithRequest(request, PLRNetworkMaximumRetryCount, std::move(completionHandler));
}

void PLRNetworkClient::startDataTaskWithRequest(const URLRequest& request, std::uint64_t retryLimit,
                                                DataCompletionHandler completionHandler) {
    startDataTaskWithRequest(request, retryLimit, 0, std::move(completionHandler));
}

void PLRNetworkClient::startDataTaskWithRequest(const URLRequest& request, std::uint64_t retryLimit,
                                                std::uint64_t tries,
                                                DataCompletionHandler completionHandler) {
    // shared_from_this needs the client to be owned by a shared_ptr, as every init path arranges.
    StartTask<DataPtr>(shared_from_this(), request, retryLimit, tries,
                       std::move(completionHandler));
}

void PLRNetworkClient::startDownloadTaskWithRequest(const URLRequest& request,
                                                    DownloadCompletionHandler completionHandler) {
    startDownloadTaskWithRequest(request, PLRNetworkMaximumRetryCount,
                                 std::move(completionHandler));
}

void PLRNetworkClient::startDownloadTaskWithRequest(const URLRequest& request,
                                                    std::uint64_t retryLimit,
                                                    DownloadCompletionHandler completionHandler) {
    startDownloadTaskWithRequest(request, retryLimit, 0, std::move(completionHandler));
}

void PLRNetworkClient::startDownloadTaskWithRequest(const URLRequest& request,
                                                    std::uint64_t retryLimit, std::uint64_t tries,
                                                    DownloadCompletionHandler completionHandler) {
    // Download results carry an optional string rather than a data pointer.
    StartTask<std::optional<std::string>>(shared_from_this(), request, retryLimit, tries,
                                          std::move(completionHandler));
}

void PLRNetworkClient::invalidateAndCancel() {
    session_->invalidateAndCancel();
}

void PLRNetworkClient::URLSessionDidBecomeInvalidWithError(const std::shared_ptr<URLSession>&,
                                                           platform::ErrorPtr) {}

void PLRNetworkClient::URLSessionDidReceiveChallenge(
    const std::shared_ptr<URLSession>& session, const URLAuthenticationChallenge& challenge,
    const ChallengeCompletionHandler& completionHandler) {
    // The debug flag is read on every challenge, so a reader registered later takes effect for new
    // challenges.
    if (SharedInstanceDebugFlag() || !certPinner_) {
        completionHandler(URLSessionAuthChallengeDisposition::PerformDefaultHandling, nullptr);
        return;
    }
    certPinner_->handleChallenge(challenge, session, completionHandler);
}

double PLRNetworkClient::randomDoubleWithMin(double min, double max) {
    double value = 0;
    {
        // drand48 keeps global state; concurrent retries must not race on it.
        std::lock_guard<std::mutex> guard(RandomMutex());
        value = drand48();
    }
    // Maps drand48's [0,1) onto [min,max); for example 0.5 with bounds 0.9 and 1.1 gives about
    // 1.0.
    return value * (max - min) + min;
}

double PLRNetworkClient::generateRandomJitter() {
    // The float literals are widened to double, so the bounds are the nearest floats to 0.9 and
    // 1.1 rather than exactly those decimals.
    return randomDoubleWithMin(static_cast<double>(0.9f), static_cast<double>(1.1f));
}

double PLRNetworkClient::computeDelayForResponse(const URLResponsePtr& response,
                                                 std::uint64_t retryCount) {
    // A count of 0 is treated like 1, so the first and second retries share a factor; a retry
    // value of 2 s with count 3 gives 6 s times jitter, from 5.4 to 6.6 s.
    const double factor = retryCount == 0 ? 1.0 : static_cast<double>(retryCount);
    return PLRNetworkResponseHandler::retryValueForResponse(response) * factor *
           generateRandomJitter();
}

void PLRNetworkClient::runAfterRetryValueFromResponse(
    const URLResponsePtr& response, std::uint64_t attempts,
    const std::shared_ptr<platform::DispatchQueue>& queue, std::function<void()> block) {
    const double seconds = computeDelayForResponse(response, attempts);
    // Whole nanoseconds, truncated; a delay beyond what a clock can hold waits as long as it can.
    constexpr double kLongest = static_cast<double>(std::numeric_limits<std::int64_t>::max() / 2);
    // Negative delays run at once, and 1.5 s becomes 1500000000 ns; keeping the value below the
    // int64 limit keeps the integer cast defined.
    const double nanoseconds = std::min(std::max(seconds * 1e9, 0.0), kLongest);
    // The block runs on the given queue after the delay, not on the session's queue.
    queue->after(std::chrono::duration_cast<platform::Duration>(
                     std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds))),
                 std::move(block));
}

void PLRNetworkClient::runAfterRetryValueFromResponse(const URLResponsePtr& response,
                                                      std::uint64_t attempts,
                                                      std::function<void()> block) {
    runAfterRetryValueFromResponse(response, attempts, platform::DispatchQueue::Global(),
                                   std::move(block));
}

} // namespace network
