#pragma once

#include "network/CurlConnection.h"
#include "network/OutputStream.h"
#include "network/URLSession.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {
class DispatchQueue;
}

namespace network {

class KVNURLSession;

inline constexpr const char* kKVNURLSessionDownloadTaskErrorDomain =
    "KVNURLSessionDownloadTaskError";

// A task of the fallback session. Everything a task does after creation runs on its own serial
// queue; it reports to its session (not retained) through the task-delegate calls.
class KVNURLSessionTask : public URLSessionTask,
                          public std::enable_shared_from_this<KVNURLSessionTask> {
public:
    KVNURLSessionTask();
    ~KVNURLSessionTask() override;

    static std::shared_ptr<KVNURLSessionTask> task();

    URLSessionTaskKind kind() const override { return URLSessionTaskKind::Data; }
    // Nothing happens at this level.
    void resume() override {}
    void cancel() override {}
    virtual void start() {}
    virtual void cleanup() {}

    std::optional<URLRequest> originalRequest() const override;
    void setOriginalRequest(URLRequest request);
    // Never set by the fallback.
    std::optional<URLRequest> currentRequest() const;
    URLResponsePtr response() const override;
    void setResponse(URLResponsePtr response);
    platform::ErrorPtr error() const override;
    void setError(platform::ErrorPtr error);
    std::string taskDescription() const override;
    void setTaskDescription(std::string description) override;

    std::shared_ptr<KVNURLSession> delegate() const;
    void setDelegate(std::weak_ptr<KVNURLSession> session);
    const std::shared_ptr<platform::DispatchQueue>& queue() const { return queue_; }
    bool invokesDelegate() const { return invokesDelegate_; }
    void setInvokesDelegate(bool invokes) { invokesDelegate_ = invokes; }
    // The trust store the transfer uses (the session's).
    void setTrustStore(TrustStoreLocations locations);

protected:
    TrustStoreLocations trustStore() const;

private:
    mutable std::mutex mutex_;
    std::optional<URLRequest> originalRequest_;
    URLResponsePtr response_;
    platform::ErrorPtr error_;
    std::string taskDescription_;
    std::weak_ptr<KVNURLSession> delegate_;
    TrustStoreLocations trustStore_;
    std::shared_ptr<platform::DispatchQueue> queue_;
    std::atomic<bool> invokesDelegate_{true};
};

class KVNURLSessionDataTask : public KVNURLSessionTask, public URLConnectionDelegate {
public:
    static std::shared_ptr<KVNURLSessionDataTask> task();

    void setCompletionHandler(DataTaskCompletionHandler handler);

    // Starts the transfer once, asynchronously on the task's queue.
    void resume() override;
    // Stops the transfer; the task completes with a cancellation error unless it already has.
    void cancel() override;

    void connectionDidReceiveResponse(URLResponsePtr response) override;
    void connectionDidReceiveData(DataPtr data) override;
    void connectionDidFailWithError(platform::ErrorPtr error) override;
    void connectionDidFinishLoading() override;

protected:
    std::shared_ptr<KVNURLSessionDataTask> self();
    // Runs on the task's queue.
    virtual void receive(const DataPtr& data);
    virtual void complete();
    bool completed() const { return completed_; }
    void markCompleted() { completed_ = true; }
    void cancelConnection();

private:
    // Touched on the task's queue only.
    DataTaskCompletionHandler completionHandler_;
    std::shared_ptr<CurlConnection> connection_;
    std::optional<std::string> received_;
    bool completed_ = false;
};

// Its body comes from a file (the request's body file).
class KVNURLSessionUploadTask : public KVNURLSessionDataTask {
public:
    static std::shared_ptr<KVNURLSessionUploadTask> task();
    URLSessionTaskKind kind() const override { return URLSessionTaskKind::Upload; }
};

// Writes the body to a new file in the temporary directory.
class KVNURLSessionDownloadTask : public KVNURLSessionDataTask {
public:
    KVNURLSessionDownloadTask();
    ~KVNURLSessionDownloadTask() override;
    static std::shared_ptr<KVNURLSessionDownloadTask> task();

    URLSessionTaskKind kind() const override { return URLSessionTaskKind::Download; }
    void setDownloadCompletionHandler(DownloadTaskCompletionHandler handler);
    const std::string& targetPath() const { return target_; }
    // Deletes the target file; errors are ignored.
    void cleanup() override;

protected:
    void receive(const DataPtr& data) override;
    void complete() override;

private:
    void streamFailed();

    const std::string target_;
    // Touched on the task's queue only.
    DownloadTaskCompletionHandler downloadCompletionHandler_;
    std::unique_ptr<FileOutputStream> stream_;
};

} // namespace network
