#pragma once

#include "network/KVNURLSessionConfiguration.h"
#include "network/URLSession.h"

#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace platform {
class DispatchQueue;
}

namespace network {

class KVNURLSessionTask;

// The session factory, and the fallback session: a task set guarded by a private serial queue,
// one serial queue per task, and a simple libcurl transfer per task. The fallback never offers
// server-trust challenges: certificates get the standard verification.
class KVNURLSession : public URLSession {
public:
    // Which session the factories hand out. Automatic follows the setting MAPSEND_URL_SESSION
    // ("fallback" forces the fallback); tests may force either.
    enum class Implementation { Automatic, Primary, Fallback };
    static void SetImplementation(Implementation implementation);

    // True unless the fallback is forced. Consulted by every factory call.
    static bool NSURLSessionShouldBeUsed();

    static std::shared_ptr<URLSession>
    sessionWithConfiguration(KVNURLSessionConfigurationPtr configuration);
    // A delegate without a queue gets a new serial queue; so does a session without either (its
    // getTasksWithCompletionHandler answers there). The fallback returns null for a null
    // configuration.
    static std::shared_ptr<URLSession>
    sessionWithConfiguration(KVNURLSessionConfigurationPtr configuration,
                             std::shared_ptr<URLSessionDelegate> delegate,
                             std::shared_ptr<ops::OperationQueue> delegateQueue);
    // A serial operation queue named "<class> <address>".
    static std::shared_ptr<ops::OperationQueue> newDefaultDelegateQueue();

    KVNURLSession(KVNURLSessionConfigurationPtr configuration,
                  std::shared_ptr<URLSessionDelegate> delegate,
                  std::shared_ptr<ops::OperationQueue> delegateQueue);
    ~KVNURLSession() override;

    std::shared_ptr<URLSessionDelegate> delegate() const override;
    std::shared_ptr<ops::OperationQueue> delegateQueue() const override { return delegateQueue_; }
    std::shared_ptr<KVNURLSessionConfiguration> configuration() const override {
        return configuration_;
    }
    std::string sessionDescription() const override;
    void setSessionDescription(std::string description) override;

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

    // Three empty lists, on the delegate queue: the fallback does not report its tasks.
    void getTasksWithCompletionHandler(TaskListsHandler completionHandler) override;
    // Drops the delegate; running tasks go on and their handlers still run.
    void finishTasksAndInvalidate() override;
    // Cancels every task in the set, then drops the delegate.
    void invalidateAndCancel() override;

    // Copies the request, adds it to the set and appends the configuration's headers, lets the
    // block adjust the copy, and makes the copy the task's original request.
    void configureTask(const std::shared_ptr<KVNURLSessionTask>& task, const URLRequest& request,
                       const std::function<void(URLRequest&)>& block);
    bool shouldInvokeDelegateSelector(URLSessionDelegateSelector selector,
                                      const KVNURLSessionTask& task) const;
    void removeTaskFromSet(const std::shared_ptr<KVNURLSessionTask>& task);
    // The number of tasks in the set (waits for earlier set changes).
    std::size_t taskCount();

    // Task-delegate calls from the tasks, on their queues.
    void taskDidReceiveResponse(const std::shared_ptr<KVNURLSessionTask>& task,
                                URLResponsePtr response);
    void taskDidReceiveData(const std::shared_ptr<KVNURLSessionTask>& task, DataPtr data);
    void taskDidCompleteWithError(const std::shared_ptr<KVNURLSessionTask>& task,
                                  platform::ErrorPtr error);
    void downloadTaskDidFinishDownloadingToURL(const std::shared_ptr<KVNURLSessionTask>& task,
                                               const std::string& location);

private:
    void post(std::function<void()> block);
    std::shared_ptr<URLSessionDelegate> delegateToInvoke(URLSessionDelegateSelector selector,
                                                         const KVNURLSessionTask& task) const;

    const KVNURLSessionConfigurationPtr configuration_;
    const std::shared_ptr<ops::OperationQueue> delegateQueue_;
    const std::shared_ptr<platform::DispatchQueue> privateQueue_;
    mutable std::mutex mutex_;
    std::shared_ptr<URLSessionDelegate> delegate_;
    std::string sessionDescription_;
    // Touched on the private queue only.
    std::set<std::shared_ptr<KVNURLSessionTask>> tasks_;
};

} // namespace network
