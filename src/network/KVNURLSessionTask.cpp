/*
 * Implements the fallback session's tasks. A data task creates a CurlConnection on resume and
 * receives its callbacks. Each callback moves onto the task's serial queue, where the completed_
 * flag turns later events into no-ops. Body bytes collect in memory, or, for a download task,
 * stream into a temporary file. On completion the task calls its own handler, if any, and then
 * reports to its session, which forwards to the delegate and removes the task from its set.
 */
#include "network/KVNURLSessionTask.h"

#include "network/ByteRanges.h"
#include "network/KVNURLSession.h"
#include "network/URLError.h"
#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "platform/Identifiers.h"

namespace network {

// Each task has its own serial queue; fields marked as touched on the task's queue only rely on
// this and take no lock.
KVNURLSessionTask::KVNURLSessionTask()
    : queue_(platform::DispatchQueue::CreateSerial("com.korvane.URLSessionTask")) {}

KVNURLSessionTask::~KVNURLSessionTask() = default;

std::shared_ptr<KVNURLSessionTask> KVNURLSessionTask::task() {
    return std::make_shared<KVNURLSessionTask>();
}

std::optional<URLRequest> KVNURLSessionTask::originalRequest() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return originalRequest_;
}

void KVNURLSessionTask::setOriginalRequest(URLRequest request) {
    std::lock_guard<std::mutex> guard(mutex_);
    originalRequest_ = std::move(request);
}

std::optional<URLRequest> KVNURLSessionTask::currentRequest() const {
    return std::nullopt;
}

URLResponsePtr KVNURLSessionTask::response() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return response_;
}

void KVNURLSessionTask::setResponse(URLResponsePtr response) {
    std::lock_guard<std::mutex> guard(mutex_);
    response_ = std::move(response);
}

platform::ErrorPtr KVNURLSessionTask::error() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return error_;
}

void KVNURLSessionTask::setError(platform::ErrorPtr error) {
    std::lock_guard<std::mutex> guard(mutex_);
    error_ = std::move(error);
}

std::string KVNURLSessionTask::taskDescription() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return taskDescription_;
}

void KVNURLSessionTask::setTaskDescription(std::string description) {
    std::lock_guard<std::mutex> guard(mutex_);
    taskDescription_ = std::move(description);
}

std::shared_ptr<KVNURLSession> KVNURLSessionTask::delegate() const {
    std::lock_guard<std::mutex> guard(mutex_);
    // lock() yields null once the session is gone; every report site checks for this and skips the
    // call.
    return delegate_.lock();
}

void KVNURLSessionTask::setDelegate(std::weak_ptr<KVNURLSession> session) {
    std::lock_guard<std::mutex> guard(mutex_);
    delegate_ = std::move(session);
}

void KVNURLSessionTask::setTrustStore(TrustStoreLocations locations) {
    std::lock_guard<std::mutex> guard(mutex_);
    trustStore_ = std::move(locations);
}

TrustStoreLocations KVNURLSessionTask::trustStore() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return trustStore_;
}

// Data task

std::shared_ptr<KVNURLSessionDataTask> KVNURLSessionDataTask::task() {
    return std::make_shared<KVNURLSessionDataTask>();
}

std::shared_ptr<KVNURLSessionDataTask> KVNURLSessionDataTask::self() {
    return std::static_pointer_cast<KVNURLSessionDataTask>(shared_from_this());
}

void KVNURLSessionDataTask::setCompletionHandler(DataTaskCompletionHandler handler) {
    completionHandler_ = std::move(handler);
}

void KVNURLSessionDataTask::resume() {
    auto task = self();
    queue()->async([task] {
        // A second resume, or a resume after cancel, finds connection_ or completed_ set and does
        // nothing.
        if (task->completed_ || task->connection_) {
            return;
        }
        std::optional<URLRequest> request = task->originalRequest();
        task->connection_ = std::make_shared<CurlConnection>(
            request ? std::move(*request) : URLRequest(),
            std::static_pointer_cast<URLConnectionDelegate>(task), task->trustStore());
        task->connection_->start();
    });
}

void KVNURLSessionDataTask::cancel() {
    auto task = self();
    // Cancelling before resume completes the task without any connection; cancelling after
    // completion does nothing.
    queue()->async([task] {
        if (task->completed_) {
            return;
        }
        task->cancelConnection();
        // An error already recorded is kept in place of the cancellation error.
        if (!task->error()) {
            const std::optional<URLRequest> request = task->originalRequest();
            task->setError(MakeURLError(URLErrorCancelled, request ? request->URL() : ""));
        }
        task->complete();
    });
}

void KVNURLSessionDataTask::cancelConnection() {
    if (connection_) {
        connection_->cancel();
    }
}

void KVNURLSessionDataTask::connectionDidReceiveResponse(URLResponsePtr response) {
    auto task = self();
    queue()->async([task, response] {
        if (task->completed_) {
            return;
        }
        if (auto session = task->delegate()) {
            session->taskDidReceiveResponse(task, response);
        }
        task->setResponse(response);
    });
}

void KVNURLSessionDataTask::connectionDidReceiveData(DataPtr data) {
    auto task = self();
    queue()->async([task, data] {
        if (!task->completed_) {
            task->receive(data);
        }
    });
}

void KVNURLSessionDataTask::receive(const DataPtr& data) {
    // The buffer is created on the first chunk, so a transfer with no body gives the handler a
    // null data pointer.
    if (!received_) {
        received_.emplace();
    }
    received_->append(*data);
    if (auto session = delegate()) {
        session->taskDidReceiveData(self(), data);
    }
}

void KVNURLSessionDataTask::connectionDidFailWithError(platform::ErrorPtr error) {
    auto task = self();
    queue()->async([task, error] {
        if (task->completed_) {
            return;
        }
        task->setError(error);
        task->complete();
    });
}

void KVNURLSessionDataTask::connectionDidFinishLoading() {
    auto task = self();
    queue()->async([task] {
        if (!task->completed_) {
            task->complete();
        }
    });
}

void KVNURLSessionDataTask::complete() {
    // Set first, so any event already queued behind this block finds the task completed and is
    // dropped.
    completed_ = true;
    const platform::ErrorPtr failure = error();
    // Moved out and cleared, so the handler runs at most once and releases what it captured.
    if (auto handler = std::move(completionHandler_)) {
        completionHandler_ = nullptr;
        DataPtr data;
        if (received_) {
            // The bytes move into the shared buffer without a copy; for example, chunks of 3 and 5
            // bytes give one 8-byte buffer.
            data = std::make_shared<const std::string>(std::move(*received_));
            received_.reset();
        }
        handler(data, response(), failure);
    }
    // A task with a handler has invokesDelegate false, so for it this call only removes the task
    // from the set.
    if (auto session = delegate()) {
        session->taskDidCompleteWithError(self(), failure);
    }
}

// Upload task

std::shared_ptr<KVNURLSessionUploadTask> KVNURLSessionUploadTask::task() {
    return std::make_shared<KVNURLSessionUploadTask>();
}

// Download task

KVNURLSessionDownloadTask::KVNURLSessionDownloadTask()
    : target_(platform::JoinPath(platform::TemporaryDirectory(), platform::GloballyUniqueString())),
      stream_(std::make_unique<FileOutputStream>(target_, false)) {}

KVNURLSessionDownloadTask::~KVNURLSessionDownloadTask() {
    // Closes the stream if the task ends without running complete; the file itself is not removed
    // here.
    if (stream_) {
        stream_->close();
    }
}

std::shared_ptr<KVNURLSessionDownloadTask> KVNURLSessionDownloadTask::task() {
    return std::make_shared<KVNURLSessionDownloadTask>();
}

void KVNURLSessionDownloadTask::setDownloadCompletionHandler(
    DownloadTaskCompletionHandler handler) {
    downloadCompletionHandler_ = std::move(handler);
}

void KVNURLSessionDownloadTask::cleanup() {
    platform::RemoveFile(target_);
}

void KVNURLSessionDownloadTask::receive(const DataPtr& data) {
    // The file is opened on the first chunk; complete opens it when the body is empty.
    if (!stream_->isOpen()) {
        stream_->open();
    }
    bool failed = false;
    PLREnumerateByteRangesOfNSDataUsingBlock(
        std::string_view(*data), [&](const std::uint8_t* bytes, ByteRange range, bool* stop) {
            // Short writes are not retried; a write error ends the download.
            if (stream_->write(bytes, range.length) < 0) {
                failed = true;
                *stop = true;
            }
        });
    if (failed) {
        streamFailed();
    }
}

// Closes the file and stops the transfer. An earlier error is kept. The task then completes, and
// because an error is set, complete deletes the file.
void KVNURLSessionDownloadTask::streamFailed() {
    stream_->close();
    cancelConnection();
    if (!error()) {
        setError(platform::Error::Make(kKVNURLSessionDownloadTaskErrorDomain, -1));
    }
    complete();
}

void KVNURLSessionDownloadTask::complete() {
    // This override checks completed itself, because streamFailed calls it directly, outside the
    // event guards.
    if (completed()) {
        return;
    }
    markCompleted();
    if (!error() && !stream_->isOpen()) {
        // An empty body still gives the caller a (empty) file.
        stream_->open();
    }
    // Everything written is on disk before anyone looks at the file.
    stream_->close();
    const platform::ErrorPtr failure = error();
    if (auto handler = std::move(downloadCompletionHandler_)) {
        downloadCompletionHandler_ = nullptr;
        // The handler gets the path even on failure; in that case the file is deleted just below.
        handler(target_, response(), failure);
    }
    auto session = delegate();
    if (!failure && session) {
        session->downloadTaskDidFinishDownloadingToURL(
            std::static_pointer_cast<KVNURLSessionDownloadTask>(shared_from_this()), target_);
    } else {
        // Nothing keeps the file of a failed download (or of a task whose session is gone).
        cleanup();
    }
    // Sent on success and on failure, after the download callback, so the session removes the task
    // only after the file has been handed over.
    if (session) {
        session->taskDidCompleteWithError(self(), failure);
    }
}

} // namespace network
