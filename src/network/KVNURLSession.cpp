/*
 * Decides which session type the factories hand out, and implements the fallback session itself. A
 * factory call supplies a default delegate queue, then builds either the other session type or a
 * KVNURLSession that holds a copy of the configuration. Each new task goes through configureTask,
 * which records it in tasks_ on the serial private queue, merges the configuration's headers into
 * a copy of the request and points the task back at the session. Tasks later call the taskDid…
 * methods from their own queues. These pick the delegate, post the call to the delegate queue and
 * take completed tasks out of the set.
 */
#include "network/KVNURLSession.h"

#include "network/CurlURLSession.h"
#include "network/KVNURLSessionTask.h"
#include "ops/OperationQueue.h"
#include "platform/Dispatch.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace network {

namespace {

// Atomic because SetImplementation and the factory calls may run on different threads. It starts
// at Automatic, so the environment decides until something forces one side.
std::atomic<KVNURLSession::Implementation> gImplementation{
    KVNURLSession::Implementation::Automatic};

} // namespace

void KVNURLSession::SetImplementation(Implementation implementation) {
    gImplementation = implementation;
}

bool KVNURLSession::NSURLSessionShouldBeUsed() {
    // Forced settings win. Only Automatic reads the environment, and it does so on every call, so
    // a later change to the variable affects sessions and configurations made after it.
    switch (gImplementation.load()) {
    case Implementation::Primary:
        return true;
    case Implementation::Fallback:
        return false;
    case Implementation::Automatic:
        break;
    }
    const char* setting = std::getenv("MAPSEND_URL_SESSION");
    // Unset, or any value other than exactly "fallback", selects the primary; for example
    // "Fallback" still returns true.
    return setting == nullptr || std::strcmp(setting, "fallback") != 0;
}

std::shared_ptr<URLSession>
KVNURLSession::sessionWithConfiguration(KVNURLSessionConfigurationPtr configuration) {
    return sessionWithConfiguration(std::move(configuration), nullptr, nullptr);
}

std::shared_ptr<URLSession>
KVNURLSession::sessionWithConfiguration(KVNURLSessionConfigurationPtr configuration,
                                        std::shared_ptr<URLSessionDelegate> delegate,
                                        std::shared_ptr<ops::OperationQueue> delegateQueue) {
    if (!delegateQueue) {
        delegateQueue = newDefaultDelegateQueue();
    }
    if (NSURLSessionShouldBeUsed()) {
        // The primary side replaces a null configuration with the default one. The fallback below
        // returns null instead, because its constructor dereferences the configuration.
        if (!configuration) {
            configuration = KVNURLSessionConfiguration::defaultSessionConfiguration();
        }
        return CurlURLSession::Create(std::move(configuration), std::move(delegate),
                                      std::move(delegateQueue));
    }
    if (!configuration) {
        return nullptr;
    }
    // The constructor stores a copy, so later changes to the caller's configuration object do not
    // reach this session. A fallback copy keeps only the additional headers.
    return std::make_shared<KVNURLSession>(std::move(configuration), std::move(delegate),
                                           std::move(delegateQueue));
}

std::shared_ptr<ops::OperationQueue> KVNURLSession::newDefaultDelegateQueue() {
    // The address of this static is the same on every call, so every default queue gets the same
    // name.
    static const char kClassTag = 0;
    char name[64];
    std::snprintf(name, sizeof name, "KVNURLSession %p", static_cast<const void*>(&kClassTag));
    auto queue = ops::OperationQueue::Create(name);
    // Running one operation at a time keeps delegate callbacks in the order they were posted.
    queue->setMaxConcurrentOperationCount(1);
    return queue;
}

KVNURLSession::KVNURLSession(KVNURLSessionConfigurationPtr configuration,
                             std::shared_ptr<URLSessionDelegate> delegate,
                             std::shared_ptr<ops::OperationQueue> delegateQueue)
    : configuration_(configuration->copy()), delegateQueue_(std::move(delegateQueue)),
      privateQueue_(platform::DispatchQueue::CreateSerial("com.korvane.URLSession")),
      delegate_(std::move(delegate)) {}

KVNURLSession::~KVNURLSession() = default;

std::shared_ptr<URLSessionDelegate> KVNURLSession::delegate() const {
    // Locked because the invalidation methods may reset delegate_ from another thread. The
    // returned pointer keeps the delegate alive for the caller even after such a reset.
    std::lock_guard<std::mutex> guard(mutex_);
    return delegate_;
}

std::string KVNURLSession::sessionDescription() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return sessionDescription_;
}

void KVNURLSession::setSessionDescription(std::string description) {
    std::lock_guard<std::mutex> guard(mutex_);
    sessionDescription_ = std::move(description);
}

URLSessionTaskPtr KVNURLSession::dataTaskWithRequest(const URLRequest& request) {
    auto task = KVNURLSessionDataTask::task();
    configureTask(task, request, nullptr);
    return task;
}

URLSessionTaskPtr KVNURLSession::dataTaskWithRequest(const URLRequest& request,
                                                     DataTaskCompletionHandler completionHandler) {
    auto task = KVNURLSessionDataTask::task();
    // With a handler the task reports only through it, because invokesDelegate false makes
    // delegateToInvoke return null for every callback of this task.
    if (completionHandler) {
        task->setCompletionHandler(std::move(completionHandler));
        task->setInvokesDelegate(false);
    }
    configureTask(task, request, nullptr);
    return task;
}

URLSessionTaskPtr KVNURLSession::uploadTaskWithRequest(const URLRequest& request,
                                                       const std::string& fromFile) {
    return uploadTaskWithRequest(request, fromFile, nullptr);
}

URLSessionTaskPtr
KVNURLSession::uploadTaskWithRequest(const URLRequest& request, const std::string& fromFile,
                                     DataTaskCompletionHandler completionHandler) {
    auto task = KVNURLSessionUploadTask::task();
    if (completionHandler) {
        task->setCompletionHandler(std::move(completionHandler));
        task->setInvokesDelegate(false);
    }
    // configureTask runs the block before it returns, while fromFile is still in scope. The body
    // file is set after the session headers have been added.
    configureTask(task, request, [&](URLRequest& copy) { copy.setHTTPBodyFile(fromFile); });
    return task;
}

URLSessionTaskPtr KVNURLSession::downloadTaskWithRequest(const URLRequest& request) {
    return downloadTaskWithRequest(request, nullptr);
}

URLSessionTaskPtr
KVNURLSession::downloadTaskWithRequest(const URLRequest& request,
                                       DownloadTaskCompletionHandler completionHandler) {
    auto task = KVNURLSessionDownloadTask::task();
    if (completionHandler) {
        task->setDownloadCompletionHandler(std::move(completionHandler));
        task->setInvokesDelegate(false);
    }
    configureTask(task, request, nullptr);
    return task;
}

URLSessionTaskPtr KVNURLSession::downloadTaskWithURL(const std::string& url) {
    return downloadTaskWithRequest(URLRequest(url));
}

void KVNURLSession::configureTask(const std::shared_ptr<KVNURLSessionTask>& task,
                                  const URLRequest& request,
                                  const std::function<void(URLRequest&)>& block) {
    URLRequest copy = request;
    // sync blocks until the private queue has run the block, so the task is in the set and the
    // headers are in copy before the method continues.
    privateQueue_->sync([&] {
        tasks_.insert(task);
        for (const auto& [name, value] : configuration_->HTTPAdditionalHeaders().fields()) {
            copy.addValue(value, name);
        }
    });
    if (block) {
        block(copy);
    }
    task->setOriginalRequest(std::move(copy));
    task->setTrustStore(configuration_->trustStore());
    // The task keeps only a weak reference, so it never keeps the session alive. shared_from_this
    // requires the session to be owned by a shared_ptr already, which the factory ensures.
    task->setDelegate(std::static_pointer_cast<KVNURLSession>(shared_from_this()));
}

std::shared_ptr<URLSessionDelegate>
KVNURLSession::delegateToInvoke(URLSessionDelegateSelector selector,
                                const KVNURLSessionTask& task) const {
    if (!task.invokesDelegate()) {
        return nullptr;
    }
    auto current = delegate();
    // Null when invalidation dropped the delegate, when it lacks the selector, or when the task
    // has its own handler; callers treat null as "skip".
    return current && current->respondsToSelector(selector) ? current : nullptr;
}

bool KVNURLSession::shouldInvokeDelegateSelector(URLSessionDelegateSelector selector,
                                                 const KVNURLSessionTask& task) const {
    return delegateToInvoke(selector, task) != nullptr;
}

void KVNURLSession::removeTaskFromSet(const std::shared_ptr<KVNURLSessionTask>& task) {
    auto self = std::static_pointer_cast<KVNURLSession>(shared_from_this());
    // The erase is queued, not awaited, and self keeps the session alive until it runs. A later
    // taskCount is a sync on the same serial queue, so it runs after this erase and sees the
    // removal.
    privateQueue_->async([self, task] { self->tasks_.erase(task); });
}

std::size_t KVNURLSession::taskCount() {
    std::size_t count = 0;
    privateQueue_->sync([&] { count = tasks_.size(); });
    return count;
}

void KVNURLSession::post(std::function<void()> block) {
    delegateQueue_->addOperationWithBlock(std::move(block));
}

void KVNURLSession::taskDidReceiveResponse(const std::shared_ptr<KVNURLSessionTask>& task,
                                           URLResponsePtr response) {
    // The delegate is chosen now, on the task's queue, and the posted block holds it. Invalidating
    // after this point does not stop a call that is already posted.
    auto current = delegateToInvoke(URLSessionDelegateSelector::DataTaskDidReceiveResponse, *task);
    if (!current) {
        return;
    }
    auto self = shared_from_this();
    post([self, current, task, response] {
        // Loading always continues, whatever the delegate answers.
        current->URLSessionDataTaskDidReceiveResponse(self, task, response,
                                                      [](URLSessionResponseDisposition) {});
    });
}

void KVNURLSession::taskDidReceiveData(const std::shared_ptr<KVNURLSessionTask>& task,
                                       DataPtr data) {
    auto current = delegateToInvoke(URLSessionDelegateSelector::DataTaskDidReceiveData, *task);
    if (!current) {
        return;
    }
    auto self = shared_from_this();
    post([self, current, task, data] {
        current->URLSessionDataTaskDidReceiveData(self, task, data);
    });
}

void KVNURLSession::taskDidCompleteWithError(const std::shared_ptr<KVNURLSessionTask>& task,
                                             platform::ErrorPtr error) {
    auto current = delegateToInvoke(URLSessionDelegateSelector::TaskDidCompleteWithError, *task);
    // With no delegate the task leaves the set at once. Otherwise it leaves only after the
    // delegate has seen the completion, so taskCount counts it until then.
    if (!current) {
        removeTaskFromSet(task);
        return;
    }
    auto self = std::static_pointer_cast<KVNURLSession>(shared_from_this());
    post([self, current, task, error] {
        current->URLSessionTaskDidCompleteWithError(self, task, error);
        self->removeTaskFromSet(task);
    });
}

void KVNURLSession::downloadTaskDidFinishDownloadingToURL(
    const std::shared_ptr<KVNURLSessionTask>& task, const std::string& location) {
    auto current =
        delegateToInvoke(URLSessionDelegateSelector::DownloadTaskDidFinishDownloadingToURL, *task);
    if (!current) {
        // With no delegate call the temporary file is deleted at once. Otherwise it is deleted
        // right after the delegate returns, so the delegate must use the file during the call.
        task->cleanup();
        return;
    }
    auto self = shared_from_this();
    post([self, current, task, location] {
        current->URLSessionDownloadTaskDidFinishDownloadingToURL(self, task, location);
        task->cleanup();
    });
}

void KVNURLSession::getTasksWithCompletionHandler(TaskListsHandler completionHandler) {
    post([completionHandler] { completionHandler({}, {}, {}); });
}

void KVNURLSession::finishTasksAndInvalidate() {
    std::lock_guard<std::mutex> guard(mutex_);
    // Only the delegate is dropped: tasks stay in the set, and delegate calls already posted still
    // run.
    delegate_.reset();
}

void KVNURLSession::invalidateAndCancel() {
    // Each task's cancel only queues work on that task's own queue, and removals from the set are
    // posted with async, so tasks_ does not change while this loop runs.
    privateQueue_->sync([&] {
        for (const auto& task : tasks_) {
            task->cancel();
        }
    });
    // A cancelled task that completes after this point finds no delegate and is simply removed
    // from the set.
    std::lock_guard<std::mutex> guard(mutex_);
    delegate_.reset();
}

} // namespace network
