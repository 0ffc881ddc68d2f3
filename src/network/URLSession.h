#pragma once

#include "network/Security.h"
#include "network/URLRequest.h"
#include "platform/Error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ops {
class OperationQueue;
}

namespace network {

class KVNURLSessionConfiguration;
class URLSession;

enum class URLSessionTaskKind { Data, Upload, Download };

// Body data (null when the fallback received no byte), the response (null when none arrived) and
// the error (null on success).
using DataTaskCompletionHandler =
    std::function<void(DataPtr data, URLResponsePtr response, platform::ErrorPtr error)>;
// The downloaded file's path; the file is removed once the handler has returned.
using DownloadTaskCompletionHandler = std::function<void(
    std::optional<std::string> location, URLResponsePtr response, platform::ErrorPtr error)>;

// A transfer created by a session. Not started until resume(); completes exactly once, also when
// cancelled (with the cancellation error).
class URLSessionTask {
public:
    virtual ~URLSessionTask() = default;

    virtual URLSessionTaskKind kind() const = 0;
    virtual void resume() = 0;
    virtual void cancel() = 0;

    // The request as the session sends it (configuration headers added).
    virtual std::optional<URLRequest> originalRequest() const = 0;
    virtual URLResponsePtr response() const = 0;
    virtual platform::ErrorPtr error() const = 0;

    virtual std::string taskDescription() const = 0;
    virtual void setTaskDescription(std::string description) = 0;
};

using URLSessionTaskPtr = std::shared_ptr<URLSessionTask>;

enum class URLSessionResponseDisposition { Cancel = 0, Allow = 1 };

// The delegate callbacks a session may send, for respondsToSelector.
enum class URLSessionDelegateSelector {
    DidBecomeInvalidWithError,
    DidReceiveChallenge,
    DataTaskDidReceiveResponse,
    DataTaskDidReceiveData,
    TaskDidCompleteWithError,
    DownloadTaskDidFinishDownloadingToURL,
};

// Session-level callbacks, delivered on the session's delegate queue. Every method has a neutral
// default; tasks created with a completion handler only ever send the challenge callback.
class URLSessionDelegate {
public:
    virtual ~URLSessionDelegate() = default;

    virtual bool respondsToSelector(URLSessionDelegateSelector /*selector*/) const { return true; }

    virtual void URLSessionDidBecomeInvalidWithError(const std::shared_ptr<URLSession>& /*session*/,
                                                     platform::ErrorPtr /*error*/) {}
    // Offered when a TLS connection is set up; the handler may be called later, from any thread.
    virtual void URLSessionDidReceiveChallenge(const std::shared_ptr<URLSession>& /*session*/,
                                               const URLAuthenticationChallenge& /*challenge*/,
                                               ChallengeCompletionHandler completionHandler) {
        completionHandler(URLSessionAuthChallengeDisposition::PerformDefaultHandling, nullptr);
    }
    virtual void URLSessionDataTaskDidReceiveResponse(
        const std::shared_ptr<URLSession>& /*session*/, const URLSessionTaskPtr& /*dataTask*/,
        URLResponsePtr /*response*/,
        std::function<void(URLSessionResponseDisposition)> completionHandler) {
        completionHandler(URLSessionResponseDisposition::Allow);
    }
    virtual void URLSessionDataTaskDidReceiveData(const std::shared_ptr<URLSession>& /*session*/,
                                                  const URLSessionTaskPtr& /*dataTask*/,
                                                  DataPtr /*data*/) {}
    virtual void URLSessionTaskDidCompleteWithError(const std::shared_ptr<URLSession>& /*session*/,
                                                    const URLSessionTaskPtr& /*task*/,
                                                    platform::ErrorPtr /*error*/) {}
    virtual void
    URLSessionDownloadTaskDidFinishDownloadingToURL(const std::shared_ptr<URLSession>& /*session*/,
                                                    const URLSessionTaskPtr& /*downloadTask*/,
                                                    const std::string& /*location*/) {}
};

using TaskListsHandler = std::function<void(std::vector<URLSessionTaskPtr> dataTasks,
                                            std::vector<URLSessionTaskPtr> uploadTasks,
                                            std::vector<URLSessionTaskPtr> downloadTasks)>;

// What the network client needs of a session; served by the primary session or the fallback.
class URLSession : public std::enable_shared_from_this<URLSession> {
public:
    virtual ~URLSession() = default;

    virtual std::shared_ptr<URLSessionDelegate> delegate() const = 0;
    virtual std::shared_ptr<ops::OperationQueue> delegateQueue() const = 0;
    virtual std::shared_ptr<KVNURLSessionConfiguration> configuration() const = 0;
    virtual std::string sessionDescription() const = 0;
    virtual void setSessionDescription(std::string description) = 0;

    // Tasks are returned unstarted; null when the session cannot create one.
    virtual URLSessionTaskPtr dataTaskWithRequest(const URLRequest& request) = 0;
    virtual URLSessionTaskPtr dataTaskWithRequest(const URLRequest& request,
                                                  DataTaskCompletionHandler completionHandler) = 0;
    virtual URLSessionTaskPtr uploadTaskWithRequest(const URLRequest& request,
                                                    const std::string& fromFile) = 0;
    virtual URLSessionTaskPtr
    uploadTaskWithRequest(const URLRequest& request, const std::string& fromFile,
                          DataTaskCompletionHandler completionHandler) = 0;
    virtual URLSessionTaskPtr downloadTaskWithRequest(const URLRequest& request) = 0;
    virtual URLSessionTaskPtr
    downloadTaskWithRequest(const URLRequest& request,
                            DownloadTaskCompletionHandler completionHandler) = 0;
    virtual URLSessionTaskPtr downloadTaskWithURL(const std::string& url) = 0;

    virtual void getTasksWithCompletionHandler(TaskListsHandler completionHandler) = 0;
    // Running tasks go on; the delegate is released once they are done.
    virtual void finishTasksAndInvalidate() = 0;
    // Cancels every live task, then releases the delegate.
    virtual void invalidateAndCancel() = 0;
};

} // namespace network
