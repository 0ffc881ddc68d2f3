/*
 * Runs a URL session's tasks on a libcurl multi handle. Each CurlSessionCore starts one detached
 * I/O thread on demand; tasks reach it only as Add, Cancel and Wake commands, and it drives every
 * active transfer until none and no command remains. Delegate calls and completion handlers are
 * not made on that thread but posted to the session's operation queue. CurlSessionTask keeps an
 * atomic state that ends in Completed exactly once, handing its handlers over at that point.
 * CurlURLSession makes the tasks and invalidates the core.
 */
#include "network/CurlURLSession.h"

#include "network/CurlTransfer.h"
#include "network/OutputStream.h"
#include "network/URLError.h"
#include "ops/OperationQueue.h"
#include "platform/Files.h"
#include "platform/Identifiers.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <openssl/crypto.h>
#include <openssl/x509_vfy.h>
#include <thread>
#include <vector>

namespace network {

namespace {

// Never destroyed: detached I/O threads may still report their end while the process exits.
struct IOThreadCount {
    // Counts live I/O threads of all sessions; changed wakes WaitForSessionIOThreads each time one
    // ends.
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
};

IOThreadCount& ioThreads() {
    static auto* count = new IOThreadCount();
    return *count;
}

void IOThreadStarted() {
    std::lock_guard<std::mutex> guard(ioThreads().mutex);
    ++ioThreads().running;
}

void IOThreadEnded() {
    std::lock_guard<std::mutex> guard(ioThreads().mutex);
    --ioThreads().running;
    ioThreads().changed.notify_all();
}

using Clock = std::chrono::steady_clock;

double EffectiveTimeout(const URLRequest& request) {
    const double timeout = request.timeoutInterval();
    // Every zero, negative, NaN or infinite time-out gives kURLRequestDefaultTimeoutInterval.
    return std::isfinite(timeout) && timeout > 0 ? timeout : kURLRequestDefaultTimeoutInterval;
}

// The delegate's answer to one challenge; the first answer counts.
struct ChallengeAnswer {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    URLSessionAuthChallengeDisposition disposition =
        URLSessionAuthChallengeDisposition::PerformDefaultHandling;
    URLCredentialPtr credential;

    // Answers after the first are ignored, so a delegate calling its handler twice cannot change
    // the outcome.
    void set(URLSessionAuthChallengeDisposition d, URLCredentialPtr c) {
        {
            std::lock_guard<std::mutex> guard(mutex);
            if (done) {
                return;
            }
            done = true;
            disposition = d;
            credential = std::move(c);
        }
        answered.notify_all();
    }
};

} // namespace

class CurlSessionTask;

// Everything of the session that outlives a call: the multi handle and its I/O thread, the
// delegate and its queue, the live tasks.
class CurlSessionCore : public std::enable_shared_from_this<CurlSessionCore> {
public:
    CurlSessionCore(KVNURLSessionConfigurationPtr configuration,
                    std::shared_ptr<URLSessionDelegate> delegate,
                    std::shared_ptr<ops::OperationQueue> queue);
    ~CurlSessionCore();
    CurlSessionCore(const CurlSessionCore&) = delete;
    CurlSessionCore& operator=(const CurlSessionCore&) = delete;

    void add(std::shared_ptr<CurlSessionTask> task);
    void cancel(std::shared_ptr<CurlSessionTask> task);
    void invalidate(bool cancelTasks);
    bool isInvalidated() const;
    void track(const std::shared_ptr<CurlSessionTask>& task);
    std::vector<std::shared_ptr<CurlSessionTask>> liveTasks() const;

    std::shared_ptr<URLSessionDelegate> delegate() const;
    const std::shared_ptr<ops::OperationQueue>& queue() const { return queue_; }
    const KVNURLSessionConfigurationPtr& configuration() const { return configuration_; }
    std::string sessionDescription() const;
    void setSessionDescription(std::string description);
    std::shared_ptr<URLSession> session() const { return session_.lock(); }
    void setSession(std::weak_ptr<URLSession> session) { session_ = std::move(session); }
    void post(std::function<void()> block) { queue_->addOperationWithBlock(std::move(block)); }

private:
    // Add and Cancel carry a task; Wake carries none and only makes the I/O thread look at the
    // session state again.
    enum class CommandKind { Add, Cancel, Wake };
    struct Command {
        CommandKind kind;
        std::shared_ptr<CurlSessionTask> task;
    };
    // One transfer in flight, owned by active_ from start until finish; its heap address stays
    // fixed, which the transfer's callbacks rely on.
    struct Active {
        std::shared_ptr<CurlSessionTask> task;
        std::unique_ptr<CurlTransfer> transfer;
        // Collected only for tasks that have a completion handler.
        std::string body;
        // The download file's path, cleared when the download fails so no path is handed on.
        std::string location;
        std::unique_ptr<FileOutputStream> file;
        bool responded = false;
        // Set when a write to the download file falls short; the two challenge flags record a
        // cancelled or unanswered trust challenge. errorFor maps each to its error.
        bool fileFailed = false;
        bool challengeCancelled = false;
        bool challengeTimedOut = false;
    };

    void enqueue(Command command);
    void run();
    bool takeCommands(std::deque<Command>& batch);
    void process(Command& command);
    void start(const std::shared_ptr<CurlSessionTask>& task);
    void stop(const std::shared_ptr<CurlSessionTask>& task);
    void collectFinished();
    void finish(Active& active, CURLcode code);
    platform::ErrorPtr errorFor(Active& active, CURLcode code) const;
    bool receive(Active& active, const char* bytes, std::size_t length);
    void respond(Active& active);
    int decideTrust(Active& active, X509_STORE_CTX* context);
    void complete(const std::shared_ptr<CurlSessionTask>& task, DataPtr data,
                  URLResponsePtr response, platform::ErrorPtr error, std::string location);

    const KVNURLSessionConfigurationPtr configuration_;
    const std::shared_ptr<ops::OperationQueue> queue_;
    // Weak, because the session owns this core and its destructor invalidates it.
    std::weak_ptr<URLSession> session_;
    CURLM* multi_;

    mutable std::mutex mutex_;
    std::deque<Command> commands_;
    // True from the moment enqueue starts the thread until takeCommands finds nothing to do; both
    // change it under mutex_.
    bool threadRunning_ = false;
    bool invalidated_ = false;
    // Keeps the invalidation to one report even if the thread starts and stops again afterwards.
    bool invalidationReported_ = false;
    std::shared_ptr<URLSessionDelegate> delegate_;
    std::string sessionDescription_;
    std::vector<std::weak_ptr<CurlSessionTask>> live_;

    // I/O thread only.
    std::map<CURL*, std::unique_ptr<Active>> active_;
};

class CurlSessionTask : public URLSessionTask,
                        public std::enable_shared_from_this<CurlSessionTask> {
public:
    enum class State { Suspended, Running, Canceling, Completed };

    // The download path, a unique name in the temporary directory, is fixed here, but the file is
    // created only when the transfer starts. hasHandler_ is taken now because the handlers are
    // moved out at completion.
    CurlSessionTask(URLSessionTaskKind kind, URLRequest request,
                    std::shared_ptr<CurlSessionCore> core, DataTaskCompletionHandler dataHandler,
                    DownloadTaskCompletionHandler downloadHandler)
        : kind_(kind), request_(std::move(request)),
          location_(kind == URLSessionTaskKind::Download
                        ? platform::JoinPath(platform::TemporaryDirectory(),
                                             "download-" + platform::GloballyUniqueString())
                        : std::string()),
          core_(std::move(core)), dataHandler_(std::move(dataHandler)),
          downloadHandler_(std::move(downloadHandler)),
          hasHandler_(dataHandler_ || downloadHandler_) {}

    URLSessionTaskKind kind() const override { return kind_; }

    // Only the first resume of a suspended task acts; a cancelled or completed task, or a second
    // call, is ignored. The strong session reference is taken before the Add command is queued.
    void resume() override {
        State expected = State::Suspended;
        if (!state_.compare_exchange_strong(expected, State::Running)) {
            return;
        }
        {
            std::lock_guard<std::mutex> guard(mutex_);
            session_ = core_->session();
        }
        core_->add(shared_from_this());
    }

    // The loop retries because compare_exchange_weak may fail spuriously and reloads current; a
    // Suspended or Running task moves to Canceling and queues exactly one Cancel command, while
    // Canceling or Completed ones return at once.
    void cancel() override {
        State current = state_.load();
        while (current == State::Suspended || current == State::Running) {
            if (state_.compare_exchange_weak(current, State::Canceling)) {
                core_->cancel(shared_from_this());
                return;
            }
        }
    }

    std::optional<URLRequest> originalRequest() const override { return request_; }
    const URLRequest& request() const { return request_; }
    // Where a download task writes the body.
    const std::string& downloadLocation() const { return location_; }

    URLResponsePtr response() const override {
        std::lock_guard<std::mutex> guard(mutex_);
        return response_;
    }
    void setResponse(URLResponsePtr response) {
        std::lock_guard<std::mutex> guard(mutex_);
        response_ = std::move(response);
    }
    platform::ErrorPtr error() const override {
        std::lock_guard<std::mutex> guard(mutex_);
        return error_;
    }
    std::string taskDescription() const override {
        std::lock_guard<std::mutex> guard(mutex_);
        return description_;
    }
    void setTaskDescription(std::string description) override {
        std::lock_guard<std::mutex> guard(mutex_);
        description_ = std::move(description);
    }

    State state() const { return state_.load(); }
    bool cancelRequested() const { return state_.load() == State::Canceling; }
    bool hasHandler() const { return hasHandler_; }

    // Marks the task completed once; the caller then owns the handlers and the session reference.
    bool markCompleted(platform::ErrorPtr error, DataTaskCompletionHandler& dataHandler,
                       DownloadTaskCompletionHandler& downloadHandler,
                       std::shared_ptr<URLSession>& session) {
        // Only the caller that moves the state to Completed gets true; clearing the handlers and
        // session_ releases each handler after one use and stops the task keeping the session
        // alive.
        if (state_.exchange(State::Completed) == State::Completed) {
            return false;
        }
        std::lock_guard<std::mutex> guard(mutex_);
        error_ = std::move(error);
        dataHandler = std::move(dataHandler_);
        downloadHandler = std::move(downloadHandler_);
        dataHandler_ = nullptr;
        downloadHandler_ = nullptr;
        session = std::move(session_);
        session_.reset();
        return true;
    }

private:
    const URLSessionTaskKind kind_;
    const URLRequest request_;
    const std::string location_;
    const std::shared_ptr<CurlSessionCore> core_;
    std::atomic<State> state_{State::Suspended};
    mutable std::mutex mutex_;
    DataTaskCompletionHandler dataHandler_;
    DownloadTaskCompletionHandler downloadHandler_;
    const bool hasHandler_;
    // A running task keeps its session alive, as the platform's tasks do.
    std::shared_ptr<URLSession> session_;
    URLResponsePtr response_;
    platform::ErrorPtr error_;
    std::string description_;
};

CurlSessionCore::CurlSessionCore(KVNURLSessionConfigurationPtr configuration,
                                 std::shared_ptr<URLSessionDelegate> delegate,
                                 std::shared_ptr<ops::OperationQueue> queue)
    : configuration_(std::move(configuration)), queue_(std::move(queue)),
      delegate_(std::move(delegate)) {
    EnsureCurlGlobalInit();
    multi_ = curl_multi_init();
}

CurlSessionCore::~CurlSessionCore() {
    if (multi_ != nullptr) {
        curl_multi_cleanup(multi_);
    }
}

std::shared_ptr<URLSessionDelegate> CurlSessionCore::delegate() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return delegate_;
}

std::string CurlSessionCore::sessionDescription() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return sessionDescription_;
}

void CurlSessionCore::setSessionDescription(std::string description) {
    std::lock_guard<std::mutex> guard(mutex_);
    sessionDescription_ = std::move(description);
}

bool CurlSessionCore::isInvalidated() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return invalidated_;
}

void CurlSessionCore::track(const std::shared_ptr<CurlSessionTask>& task) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Pruning dead and completed entries on each call keeps live_ from growing with finished
    // tasks.
    std::erase_if(live_, [](const std::weak_ptr<CurlSessionTask>& entry) {
        auto live = entry.lock();
        return !live || live->state() == CurlSessionTask::State::Completed;
    });
    live_.push_back(task);
}

std::vector<std::shared_ptr<CurlSessionTask>> CurlSessionCore::liveTasks() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<std::shared_ptr<CurlSessionTask>> tasks;
    for (const auto& entry : live_) {
        // Tasks never resumed stay Suspended and are included.
        if (auto task = entry.lock(); task && task->state() != CurlSessionTask::State::Completed) {
            tasks.push_back(std::move(task));
        }
    }
    return tasks;
}

void CurlSessionCore::add(std::shared_ptr<CurlSessionTask> task) {
    enqueue(Command{CommandKind::Add, std::move(task)});
}

void CurlSessionCore::cancel(std::shared_ptr<CurlSessionTask> task) {
    enqueue(Command{CommandKind::Cancel, std::move(task)});
}

void CurlSessionCore::invalidate(bool cancelTasks) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Set first, so makeTask refuses new tasks at once.
        invalidated_ = true;
    }
    if (cancelTasks) {
        for (const auto& task : liveTasks()) {
            task->cancel();
        }
    }
    // Starts or wakes the I/O thread so that an idle session reports its invalidation without
    // waiting for other work.
    enqueue(Command{CommandKind::Wake, nullptr});
}

void CurlSessionCore::enqueue(Command command) {
    std::lock_guard<std::mutex> guard(mutex_);
    // threadRunning_ is cleared only in takeCommands, under this same mutex, after it found
    // commands_ empty, so each command is either taken by the running thread or starts a new one.
    commands_.push_back(std::move(command));
    if (threadRunning_) {
        // Interrupts the thread's curl_multi_poll, so the command is handled at once rather than
        // after up to a second.
        curl_multi_wakeup(multi_);
        return;
    }
    threadRunning_ = true;
    // Counted before the thread exists, so WaitForSessionIOThreads cannot see zero between here
    // and the thread's start.
    IOThreadStarted();
    auto self = shared_from_this();
    std::thread([self]() mutable {
        self->run();
        // Let go of the session and of OpenSSL's per-thread state before reporting the end, so
        // that a process exiting right after its last transfer leaves nothing half torn down.
        self.reset();
        OPENSSL_thread_stop();
        IOThreadEnded();
    }).detach();
}

// Takes the pending commands; false (and the thread ends) when there is nothing left to do.
bool CurlSessionCore::takeCommands(std::deque<Command>& batch) {
    // The thread goes on while commands are pending or transfers are active. An invalidated
    // session gets here only after its last transfer has finished, so finishTasksAndInvalidate
    // lets running tasks end first.
    std::shared_ptr<URLSessionDelegate> invalidatedDelegate;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        batch.swap(commands_);
        if (!batch.empty() || !active_.empty()) {
            return true;
        }
        threadRunning_ = false;
        if (!invalidated_ || invalidationReported_) {
            return false;
        }
        invalidationReported_ = true;
        // With the delegate moved out, delegate() returns null afterwards and no further delegate
        // call is made.
        invalidatedDelegate = std::move(delegate_);
        delegate_.reset();
    }
    if (invalidatedDelegate && invalidatedDelegate->respondsToSelector(
                                   URLSessionDelegateSelector::DidBecomeInvalidWithError)) {
        auto session = session_.lock();
        // The session is null here once the session object is gone.
        post([invalidatedDelegate, session] {
            invalidatedDelegate->URLSessionDidBecomeInvalidWithError(session, nullptr);
        });
    }
    return false;
}

void CurlSessionCore::run() {
    std::deque<Command> batch;
    // Each round applies new commands, lets libcurl do what it can without blocking, hands
    // finished transfers to finish, then waits in curl_multi_poll for up to 1000 ms, cut short by
    // socket activity or curl_multi_wakeup.
    while (takeCommands(batch)) {
        for (auto& command : batch) {
            process(command);
        }
        batch.clear();
        // With nothing active the loop goes straight back to takeCommands, which ends the thread
        // when no command came in meanwhile.
        if (active_.empty()) {
            continue;
        }
        int running = 0;
        curl_multi_perform(multi_, &running);
        collectFinished();
        if (!active_.empty()) {
            curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
        }
    }
}

void CurlSessionCore::process(Command& command) {
    switch (command.kind) {
    case CommandKind::Add:
        // A task cancelled before its Add is handled completes here as cancelled; the Cancel
        // command that follows finds no transfer and a completed task, so it has no effect.
        if (command.task->cancelRequested()) {
            stop(command.task);
        } else {
            start(command.task);
        }
        break;
    case CommandKind::Cancel:
        stop(command.task);
        break;
    case CommandKind::Wake:
        break;
    }
}

void CurlSessionCore::start(const std::shared_ptr<CurlSessionTask>& task) {
    if (task->state() == CurlSessionTask::State::Completed) {
        return;
    }
    auto active = std::make_unique<Active>();
    active->task = task;
    active->transfer = std::make_unique<CurlTransfer>(
        task->request(), CurlTransferSettings{configuration_->trustStore(),
                                              configuration_->timeoutIntervalForResource()});
    if (task->kind() == URLSessionTaskKind::Download) {
        active->location = task->downloadLocation();
        active->file = std::make_unique<FileOutputStream>(active->location, false);
        // The file is opened before the handle is added, so one that cannot be created fails the
        // task with URLErrorCannotCreateFile and sends no request.
        active->file->open();
        if (!active->file->isOpen()) {
            complete(task, nullptr, nullptr,
                     MakeURLError(URLErrorCannotCreateFile, task->request().URL()), {});
            return;
        }
    }
    // The callbacks capture the raw Active pointer: the object keeps this address when its
    // unique_ptr moves into active_, and libcurl calls them only while it is there. No abort check
    // is given; cancellation goes through stop.
    Active* raw = active.get();
    platform::ErrorPtr error = active->transfer->prepare(
        [this, raw](const char* bytes, std::size_t length) { return receive(*raw, bytes, length); },
        [this, raw](X509_STORE_CTX* context) { return decideTrust(*raw, context); }, nullptr);
    if (error) {
        if (active->file) {
            active->file->close();
            platform::RemoveFile(active->location);
        }
        complete(task, nullptr, nullptr, std::move(error), {});
        return;
    }
    CURL* handle = active->transfer->handle();
    active_[handle] = std::move(active);
    curl_multi_add_handle(multi_, handle);
}

void CurlSessionCore::stop(const std::shared_ptr<CurlSessionTask>& task) {
    // The handle leaves the multi handle before finish, so libcurl never reports it as done;
    // errorFor sees the Canceling state and gives URLErrorCancelled whatever code is passed.
    for (auto it = active_.begin(); it != active_.end(); ++it) {
        if (it->second->task == task) {
            std::unique_ptr<Active> active = std::move(it->second);
            active_.erase(it);
            curl_multi_remove_handle(multi_, active->transfer->handle());
            finish(*active, CURLE_ABORTED_BY_CALLBACK);
            return;
        }
    }
    // Never started: it still completes, with the cancellation error.
    complete(task, nullptr, nullptr, MakeURLError(URLErrorCancelled, task->request().URL()), {});
}

void CurlSessionCore::collectFinished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) {
            continue;
        }
        auto it = active_.find(message->easy_handle);
        // Handles already taken out by stop are not found and skipped.
        if (it == active_.end()) {
            continue;
        }
        const CURLcode code = message->data.result;
        std::unique_ptr<Active> active = std::move(it->second);
        active_.erase(it);
        curl_multi_remove_handle(multi_, active->transfer->handle());
        finish(*active, code);
    }
}

platform::ErrorPtr CurlSessionCore::errorFor(Active& active, CURLcode code) const {
    const std::string url = active.transfer->currentURL();
    // Order of precedence: a requested cancel, a cancelled challenge, a challenge time-out, a
    // failed file write, and only then libcurl's code. A refused file write reaches here as
    // CURLE_WRITE_ERROR but is reported as URLErrorCannotWriteToFile, and a cancel requested just
    // before a successful finish still makes it cancelled.
    if (active.task->cancelRequested() || active.challengeCancelled) {
        return MakeURLError(URLErrorCancelled, url);
    }
    if (active.challengeTimedOut) {
        return MakeURLError(URLErrorTimedOut, url);
    }
    if (active.fileFailed) {
        return MakeURLError(URLErrorCannotWriteToFile, url);
    }
    return active.transfer->errorFor(code);
}

void CurlSessionCore::finish(Active& active, CURLcode code) {
    platform::ErrorPtr error = errorFor(active, code);
    // A transfer without body bytes, such as a HEAD or an empty response, reports its response
    // here.
    if (!error) {
        respond(active);
    }
    if (active.file) {
        active.file->close();
        // A failed download deletes its partial file and clears location, so nothing downstream
        // points at it; data and response are handed on only on success.
        if (error) {
            platform::RemoveFile(active.location);
            active.location.clear();
        }
    }
    DataPtr data;
    URLResponsePtr response;
    if (!error) {
        data = std::make_shared<const std::string>(std::move(active.body));
        response = active.transfer->response();
    }
    complete(active.task, std::move(data), std::move(response), std::move(error),
             std::move(active.location));
}

void CurlSessionCore::respond(Active& active) {
    // Runs once per transfer, at the first chunk or a successful finish. The response is always
    // stored on the task; the delegate hears of it only for a data or upload task without a
    // completion handler. The transfer does not wait for the answer: data keeps arriving, and a
    // Cancel disposition just cancels the task.
    if (active.responded) {
        return;
    }
    active.responded = true;
    URLResponsePtr response = active.transfer->response();
    active.task->setResponse(response);
    auto current = delegate();
    if (active.task->hasHandler() || active.task->kind() == URLSessionTaskKind::Download ||
        !current ||
        !current->respondsToSelector(URLSessionDelegateSelector::DataTaskDidReceiveResponse)) {
        return;
    }
    std::shared_ptr<CurlSessionTask> task = active.task;
    auto session = session_.lock();
    post([current, session, task, response] {
        current->URLSessionDataTaskDidReceiveResponse(
            session, task, response, [task](URLSessionResponseDisposition disposition) {
                if (disposition == URLSessionResponseDisposition::Cancel) {
                    task->cancel();
                }
            });
    });
}

bool CurlSessionCore::receive(Active& active, const char* bytes, std::size_t length) {
    // Returning false fails the transfer. A download writes to its file and fails on a short
    // write; a task with a handler collects the bytes; otherwise each chunk is copied and posted
    // to the delegate, or dropped when the delegate does not take data while the transfer goes on.
    respond(active);
    if (active.file) {
        const std::int64_t written =
            active.file->write(reinterpret_cast<const std::uint8_t*>(bytes), length);
        if (written < 0 || static_cast<std::size_t>(written) != length) {
            active.fileFailed = true;
            return false;
        }
        return true;
    }
    if (active.task->hasHandler()) {
        active.body.append(bytes, length);
        return true;
    }
    auto current = delegate();
    if (current &&
        current->respondsToSelector(URLSessionDelegateSelector::DataTaskDidReceiveData)) {
        auto data = std::make_shared<const std::string>(bytes, length);
        std::shared_ptr<CurlSessionTask> task = active.task;
        auto session = session_.lock();
        post([current, session, task, data] {
            current->URLSessionDataTaskDidReceiveData(session, task, data);
        });
    }
    return true;
}

// Called on the I/O thread during the TLS handshake; returns 1 to accept. Without a delegate
// taking challenges the standard check applies; otherwise the challenge carries the peer chain,
// the host and the context's store. While it waits, no other transfer of this session makes
// progress, since all share this thread.
int CurlSessionCore::decideTrust(Active& active, X509_STORE_CTX* context) {
    const std::string host = active.transfer->currentHost();
    auto current = delegate();
    if (!current || !current->respondsToSelector(URLSessionDelegateSelector::DidReceiveChallenge)) {
        return CurlTransfer::DefaultServerTrustEvaluation(context, host);
    }
    auto trust = std::make_shared<ServerTrust>(CurlTransfer::PeerChain(context), host,
                                               X509_STORE_CTX_get0_store(context));
    URLAuthenticationChallenge challenge(ProtectionSpace(
        host, active.transfer->currentPort(), "https", kAuthenticationMethodServerTrust, trust));
    auto answer = std::make_shared<ChallengeAnswer>();
    auto session = session_.lock();
    post([current, session, challenge, answer] {
        current->URLSessionDidReceiveChallenge(
            session, challenge,
            [answer](URLSessionAuthChallengeDisposition disposition, URLCredentialPtr credential) {
                answer->set(disposition, std::move(credential));
            });
    });
    // The I/O thread waits for the answer, but never longer than the request's time-out and
    // never past a cancel.
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(EffectiveTimeout(active.task->request())));
    std::unique_lock<std::mutex> lock(answer->mutex);
    // Waiting in 50 ms slices lets a cancel or the deadline be noticed even when no answer comes;
    // with a 60 s time-out the handshake is held for at most about 60 s.
    while (!answer->done) {
        if (active.task->cancelRequested() || Clock::now() >= deadline) {
            // Only a passed deadline counts as a time-out; a cancel is reported as cancelled by
            // errorFor.
            active.challengeTimedOut = !active.task->cancelRequested();
            X509_STORE_CTX_set_error(context, X509_V_ERR_APPLICATION_VERIFICATION);
            return 0;
        }
        answer->answered.wait_for(lock, std::chrono::milliseconds(50));
    }
    switch (answer->disposition) {
    case URLSessionAuthChallengeDisposition::UseCredential:
        // UseCredential accepts only with a credential carrying a server trust and otherwise falls
        // back to the standard check; RejectProtectionSpace is treated like default handling.
        if (answer->credential && answer->credential->serverTrust()) {
            X509_STORE_CTX_set_error(context, X509_V_OK);
            return 1;
        }
        break;
    case URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge:
        active.challengeCancelled = true;
        X509_STORE_CTX_set_error(context, X509_V_ERR_APPLICATION_VERIFICATION);
        return 0;
    case URLSessionAuthChallengeDisposition::PerformDefaultHandling:
    case URLSessionAuthChallengeDisposition::RejectProtectionSpace:
        break;
    }
    return CurlTransfer::DefaultServerTrustEvaluation(context, host);
}

void CurlSessionCore::complete(const std::shared_ptr<CurlSessionTask>& task, DataPtr data,
                               URLResponsePtr response, platform::ErrorPtr error,
                               std::string location) {
    DataTaskCompletionHandler dataHandler;
    DownloadTaskCompletionHandler downloadHandler;
    std::shared_ptr<URLSession> session;
    // markCompleted lets this run once per task, whichever path gets here first. A task with no
    // session reference, such as one cancelled before resume, falls back to the weak one.
    if (!task->markCompleted(error, dataHandler, downloadHandler, session)) {
        return;
    }
    if (!session) {
        session = session_.lock();
    }
    auto current = delegate();
    const bool download = task->kind() == URLSessionTaskKind::Download;
    const bool handled = task->hasHandler();
    post([task, current, session, data, response, error, location, dataHandler, downloadHandler,
          download, handled] {
        // A download handler gets the path only on success, and the delegate's download callback
        // runs only on success without a handler. The file is deleted once that call returns, so
        // it must be moved or copied before returning.
        if (download) {
            if (downloadHandler) {
                downloadHandler(error ? std::nullopt : std::optional<std::string>(location),
                                response, error);
            } else if (!error && current &&
                       current->respondsToSelector(
                           URLSessionDelegateSelector::DownloadTaskDidFinishDownloadingToURL)) {
                current->URLSessionDownloadTaskDidFinishDownloadingToURL(session, task, location);
            }
            if (!location.empty()) {
                platform::RemoveFile(location);
            }
        } else if (dataHandler) {
            dataHandler(data, response, error);
        }
        // Only for tasks without a completion handler, and for success and failure alike.
        if (!handled && current &&
            current->respondsToSelector(URLSessionDelegateSelector::TaskDidCompleteWithError)) {
            current->URLSessionTaskDidCompleteWithError(session, task, error);
        }
    });
}

// The session object

std::shared_ptr<CurlURLSession>
CurlURLSession::Create(KVNURLSessionConfigurationPtr configuration,
                       std::shared_ptr<URLSessionDelegate> delegate,
                       std::shared_ptr<ops::OperationQueue> delegateQueue) {
    // The core works on configuration->copy(), not on the caller's object; the session is made
    // afterwards and linked back weakly.
    auto core = std::make_shared<CurlSessionCore>(configuration->copy(), std::move(delegate),
                                                  std::move(delegateQueue));
    auto session = std::make_shared<CurlURLSession>(core);
    core->setSession(session);
    return session;
}

CurlURLSession::CurlURLSession(std::shared_ptr<CurlSessionCore> core) : core_(std::move(core)) {}

CurlURLSession::~CurlURLSession() {
    // Running tasks hold the session strongly, so this runs only when none does; the invalidation
    // report then finds no session and passes null.
    core_->invalidate(false);
}

std::shared_ptr<URLSessionDelegate> CurlURLSession::delegate() const {
    return core_->delegate();
}

std::shared_ptr<ops::OperationQueue> CurlURLSession::delegateQueue() const {
    return core_->queue();
}

std::shared_ptr<KVNURLSessionConfiguration> CurlURLSession::configuration() const {
    return core_->configuration();
}

std::string CurlURLSession::sessionDescription() const {
    return core_->sessionDescription();
}

void CurlURLSession::setSessionDescription(std::string description) {
    core_->setSessionDescription(std::move(description));
}

URLSessionTaskPtr CurlURLSession::makeTask(URLSessionTaskKind kind, URLRequest request,
                                           DataTaskCompletionHandler dataHandler,
                                           DownloadTaskCompletionHandler downloadHandler) {
    // An invalidated session makes no more tasks and returns null.
    if (core_->isInvalidated()) {
        return nullptr;
    }
    // The configuration's headers fill in what the request does not set itself.
    for (const auto& [name, value] : core_->configuration()->HTTPAdditionalHeaders().fields()) {
        // Only headers the request lacks are added: with User-Agent set on both, the request's
        // value is kept.
        if (!request.valueForHTTPHeaderField(name)) {
            request.setValue(value, name);
        }
    }
    auto task = std::make_shared<CurlSessionTask>(
        kind, std::move(request), core_, std::move(dataHandler), std::move(downloadHandler));
    core_->track(task);
    return task;
}

URLSessionTaskPtr CurlURLSession::dataTaskWithRequest(const URLRequest& request) {
    return makeTask(URLSessionTaskKind::Data, request, nullptr, nullptr);
}

URLSessionTaskPtr CurlURLSession::dataTaskWithRequest(const URLRequest& request,
                                                      DataTaskCompletionHandler completionHandler) {
    return makeTask(URLSessionTaskKind::Data, request, std::move(completionHandler), nullptr);
}

URLSessionTaskPtr CurlURLSession::uploadTaskWithRequest(const URLRequest& request,
                                                        const std::string& fromFile) {
    return uploadTaskWithRequest(request, fromFile, nullptr);
}

URLSessionTaskPtr
CurlURLSession::uploadTaskWithRequest(const URLRequest& request, const std::string& fromFile,
                                      DataTaskCompletionHandler completionHandler) {
    // The file becomes the request body; setBody sends it with its size, as POST unless the
    // request names another method.
    URLRequest copy = request;
    copy.setHTTPBodyFile(fromFile);
    return makeTask(URLSessionTaskKind::Upload, std::move(copy), std::move(completionHandler),
                    nullptr);
}

URLSessionTaskPtr CurlURLSession::downloadTaskWithRequest(const URLRequest& request) {
    return makeTask(URLSessionTaskKind::Download, request, nullptr, nullptr);
}

URLSessionTaskPtr
CurlURLSession::downloadTaskWithRequest(const URLRequest& request,
                                        DownloadTaskCompletionHandler completionHandler) {
    return makeTask(URLSessionTaskKind::Download, request, nullptr, std::move(completionHandler));
}

URLSessionTaskPtr CurlURLSession::downloadTaskWithURL(const std::string& url) {
    return downloadTaskWithRequest(URLRequest(url));
}

void CurlURLSession::getTasksWithCompletionHandler(TaskListsHandler completionHandler) {
    std::vector<URLSessionTaskPtr> data;
    std::vector<URLSessionTaskPtr> upload;
    std::vector<URLSessionTaskPtr> download;
    for (auto& task : core_->liveTasks()) {
        switch (task->kind()) {
        case URLSessionTaskKind::Data:
            data.push_back(std::move(task));
            break;
        case URLSessionTaskKind::Upload:
            upload.push_back(std::move(task));
            break;
        case URLSessionTaskKind::Download:
            download.push_back(std::move(task));
            break;
        }
    }
    // The lists are a snapshot taken now; the handler runs later on the delegate queue, when some
    // of these tasks may have completed.
    core_->post(
        [completionHandler, data, upload, download] { completionHandler(data, upload, download); });
}

void CurlURLSession::finishTasksAndInvalidate() {
    // Running tasks go on; the delegate hears of invalidation once the last has finished.
    core_->invalidate(false);
}

void CurlURLSession::invalidateAndCancel() {
    // Every unfinished task, suspended ones included, is cancelled and completes with
    // URLErrorCancelled.
    core_->invalidate(true);
}

bool WaitForSessionIOThreads(std::chrono::milliseconds timeout) {
    auto& threads = ioThreads();
    std::unique_lock<std::mutex> lock(threads.mutex);
    // True when every I/O thread of every session has ended within the timeout; a thread counts as
    // ended only after dropping its core and OpenSSL's thread state.
    return threads.changed.wait_for(lock, timeout, [&] { return threads.running == 0; });
}

} // namespace network
