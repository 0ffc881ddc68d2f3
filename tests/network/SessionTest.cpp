/*
 * Runs one set of data-task scenarios against both session implementations over a local HTTPS test
 * server, then covers what only the fallback or only the primary session does. SessionFixture
 * picks the implementation through an ImplementationScope, builds the session and takes down
 * session, server and scope in that order. DataOutcome records what a completion handler received,
 * under a lock. RecordingDelegate turns delegate callbacks into strings in arrival order, so tests
 * can poll for events and compare their order. Parameterised suites pair each implementation with
 * each table case and name every test from the implementation name and the case name.
 */
#include "NetTestSupport.h"

#include "network/KVNURLSessionConfiguration.h"
#include "network/KVNURLSessionTask.h"
#include "ops/OperationQueue.h"
#include "platform/Files.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

using namespace network;
using namespace nettest;
using testnet::TestReply;
using testnet::TestServer;
using Impl = KVNURLSession::Implementation;

namespace {

// Records what the session tells its delegate, in order; answers challenges as told.
class RecordingDelegate : public URLSessionDelegate {
public:
    // This disposition answers every challenge. With nullopt the delegate keeps the completion
    // handler and never calls it, so the challenge stays open until the request's own timeout ends
    // the task.
    std::optional<URLSessionAuthChallengeDisposition> answer =
        URLSessionAuthChallengeDisposition::PerformDefaultHandling;

    void URLSessionDidBecomeInvalidWithError(const std::shared_ptr<URLSession>&,
                                             platform::ErrorPtr) override {
        record("invalid");
    }
    void URLSessionDidReceiveChallenge(const std::shared_ptr<URLSession>&,
                                       const URLAuthenticationChallenge& challenge,
                                       ChallengeCompletionHandler completionHandler) override {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            // The challenge is stored before its event is recorded, so once "challenge" is
            // visible, challenges() already holds it.
            challenges_.push_back(challenge);
        }
        record("challenge");
        if (!answer) {
            return; // never answers
        }
        URLCredentialPtr credential;
        // Only UseCredential supplies a credential, built from the server trust in the challenge;
        // the other answers pass a null credential.
        if (*answer == URLSessionAuthChallengeDisposition::UseCredential) {
            credential =
                URLCredential::credentialForTrust(challenge.protectionSpace().serverTrust());
        }
        completionHandler(*answer, credential);
    }
    void URLSessionDataTaskDidReceiveResponse(
        const std::shared_ptr<URLSession>&, const URLSessionTaskPtr&, URLResponsePtr response,
        std::function<void(URLSessionResponseDisposition)> completionHandler) override {
        auto http = std::dynamic_pointer_cast<const HTTPURLResponse>(response);
        record("response " + std::to_string(http ? http->statusCode() : 0));
        // Every response is allowed, so the body keeps arriving through the data callback and gets
        // appended to received_.
        completionHandler(URLSessionResponseDisposition::Allow);
    }
    void URLSessionDataTaskDidReceiveData(const std::shared_ptr<URLSession>&,
                                          const URLSessionTaskPtr&, DataPtr data) override {
        std::lock_guard<std::mutex> guard(mutex_);
        // Chunks are appended in arrival order, so received() holds the full body once the task
        // completes.
        received_ += *data;
    }
    void URLSessionTaskDidCompleteWithError(const std::shared_ptr<URLSession>&,
                                            const URLSessionTaskPtr&,
                                            platform::ErrorPtr error) override {
        // A task that ends without error records plain "complete", which the delegate test polls
        // for; a failure records the error code after the word.
        record(error ? "complete " + std::to_string(error->code()) : "complete");
    }
    void URLSessionDownloadTaskDidFinishDownloadingToURL(const std::shared_ptr<URLSession>&,
                                                         const URLSessionTaskPtr&,
                                                         const std::string& location) override {
        // The file is read inside the callback because the downloaded file is expected to be gone
        // afterwards. The event embeds its content, so a body of "to disk" records "downloaded to
        // disk".
        record("downloaded " + platform::ReadFile(location).value_or("<missing>"));
    }

    std::vector<std::string> events() {
        std::lock_guard<std::mutex> guard(mutex_);
        return events_;
    }
    std::string received() {
        std::lock_guard<std::mutex> guard(mutex_);
        return received_;
    }
    std::vector<URLAuthenticationChallenge> challenges() {
        std::lock_guard<std::mutex> guard(mutex_);
        return challenges_;
    }
    bool has(const std::string& event) {
        // events() returns a copy, so the search runs without holding the lock.
        auto all = events();
        return std::find(all.begin(), all.end(), event) != all.end();
    }

private:
    void record(std::string event) {
        std::lock_guard<std::mutex> guard(mutex_);
        events_.push_back(std::move(event));
    }

    std::mutex mutex_;
    std::vector<std::string> events_;
    std::string received_;
    std::vector<URLAuthenticationChallenge> challenges_;
};

// A session of the chosen implementation against a trusted HTTPS server.
class SessionFixture {
protected:
    // The scope is set before the session is created so the factory sees the chosen
    // implementation. Emplacing over an existing scope first resets to Automatic and then sets the
    // implementation again, so one test can start several sessions in turn.
    void startSession(Impl implementation, std::shared_ptr<URLSessionDelegate> delegate = nullptr,
                      KVNURLSessionConfigurationPtr configuration = nullptr) {
        scope_.emplace(implementation);
        if (!configuration) {
            configuration = KVNURLSessionConfiguration::defaultSessionConfiguration();
        }
        session_ =
            KVNURLSession::sessionWithConfiguration(configuration, std::move(delegate), nullptr);
        ASSERT_TRUE(session_);
    }
    // The session is invalidated and cancelled before the server stops, and the scope goes last to
    // restore Automatic. Calling this twice does nothing more, since each step checks or resets
    // its pointer.
    void stopSession() {
        if (session_) {
            session_->invalidateAndCancel();
            session_.reset();
        }
        server_.reset();
        scope_.reset();
    }
    // The certificate comes from the trusted root, which the process-wide trust store holds, so
    // default trust evaluation accepts the server.
    void startServer() { server_ = TestServer::StartHTTPS(PKI().trustedRoot.issueServer()); }
    // Requests arrive but get no answer while the test runs (the server's stop cuts the wait).
    void answerNothing() {
        // The 60-second delay outlasts every wait in these tests, so the request stays in flight
        // until the test cancels the task or stops the server.
        server_->setHandler([](const testnet::TestRequest&) {
            TestReply reply;
            reply.delay = std::chrono::seconds(60);
            return reply;
        });
    }

    // Runs one data task to its completion.
    void run(const URLRequest& request, DataOutcome& outcome) {
        // The outcome's handler is the task's completion handler, so completion goes there and not
        // to any delegate.
        URLSessionTaskPtr task = session_->dataTaskWithRequest(request, outcome.handler());
        ASSERT_TRUE(task);
        task->resume();
        ASSERT_TRUE(outcome.wait()) << "no completion";
    }

    std::optional<ImplementationScope> scope_;
    std::unique_ptr<TestServer> server_;
    std::shared_ptr<URLSession> session_;
};

// One table case: arrange prepares the server's replies, request builds the request from the
// server's URL, and check inspects both the outcome and what the server recorded.
struct DataCase {
    const char* name;
    std::function<void(TestServer&)> arrange;
    std::function<URLRequest(TestServer&)> request;
    std::function<void(DataOutcome&, TestServer&)> check;
};

class SessionDataTasks : public SessionFixture,
                         public testing::TestWithParam<std::tuple<Impl, DataCase>> {
protected:
    void SetUp() override {
        startServer();
        // A fresh server and session for every pairing of implementation and case keep request
        // counts from leaking between cases.
        startSession(std::get<0>(GetParam()));
    }
    void TearDown() override { stopSession(); }
};

TEST_P(SessionDataTasks, BehaveTheSameInBothSessions) {
    const DataCase& c = std::get<1>(GetParam());
    c.arrange(*server_);
    DataOutcome outcome;
    run(c.request(*server_), outcome);
    c.check(outcome, *server_);
    // Whatever a case checks, every case also requires exactly one completion call.
    EXPECT_EQ(outcome.calls(), 1);
}

// Byte i is (i·131) mod 256, so byte 0 is zero and byte 2 is 262 mod 256 = 6. Because the data
// holds zero bytes, comparisons must use full std::string equality.
std::string Binary(std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        data[i] = static_cast<char>((i * 131) % 256);
    }
    return data;
}

const DataCase kDataCases[] = {
    {"GetReturnsBodyStatusAndHeaders",
     [](TestServer& s) {
         s.enqueue(TestReply::Status(200, "hello")
                       .header("X-Request-Id", "abc")
                       .header("Content-Type", "text/plain"));
     },
     [](TestServer& s) { return URLRequest(s.url("/path?q=1")); },
     [](DataOutcome& o, TestServer& s) {
         EXPECT_FALSE(o.error());
         ASSERT_TRUE(o.body());
         EXPECT_EQ(*o.body(), "hello");
         EXPECT_EQ(o.status(), 200);
         auto http = std::dynamic_pointer_cast<const HTTPURLResponse>(o.response());
         // The lower-case lookup requires header fields to be matched without regard to case.
         EXPECT_EQ(http->valueForHTTPHeaderField("x-request-id"), "abc");
         // The response URL must equal the requested one, query included, since no redirect
         // happens here.
         EXPECT_EQ(http->URL(), s.url("/path?q=1"));
         ASSERT_EQ(s.requestCount(), 1u);
         EXPECT_EQ(s.requests()[0].method, "GET");
         EXPECT_EQ(s.requests()[0].target, "/path?q=1");
     }},
    {"PostSendsTheBodyExactlyWithItsLength", [](TestServer&) {},
     [](TestServer& s) {
         URLRequest request(s.url("/upload"));
         request.setHTTPMethod("POST");
         request.setValue("multipart/form-data; boundary=B", "Content-Type");
         request.setValue("5", "Content-Length"); // stale: the real length wins
         request.setHTTPBody(Binary(1536 * 1024));
         return request;
     },
     [](DataOutcome& o, TestServer& s) {
         EXPECT_FALSE(o.error());
         ASSERT_EQ(s.requestCount(), 1u);
         const auto received = s.requests()[0];
         EXPECT_EQ(received.method, "POST");
         EXPECT_TRUE(received.body == Binary(1536 * 1024));
         // 1536·1024 = 1572864 bytes must be announced, whatever stale length the request carried.
         EXPECT_EQ(received.header("Content-Length"), std::to_string(1536 * 1024));
         EXPECT_EQ(received.header("Content-Type"), "multipart/form-data; boundary=B");
         // The body must go with a fixed length: neither chunked transfer encoding nor an Expect
         // header may appear.
         EXPECT_FALSE(received.header("Transfer-Encoding"));
         EXPECT_FALSE(received.header("Expect"));
     }},
    {"PutWithBody", [](TestServer&) {},
     [](TestServer& s) {
         URLRequest request(s.url("/put"));
         request.setHTTPMethod("PUT");
         request.setHTTPBody(std::string("payload"));
         return request;
     },
     [](DataOutcome& o, TestServer& s) {
         EXPECT_FALSE(o.error());
         ASSERT_EQ(s.requestCount(), 1u);
         EXPECT_EQ(s.requests()[0].method, "PUT");
         EXPECT_EQ(s.requests()[0].body, "payload");
     }},
    {"RequestHeadersReachTheServer", [](TestServer&) {},
     [](TestServer& s) {
         URLRequest request(s.url("/h"));
         request.setValue("custom-agent/1", "User-Agent");
         request.setValue("value", "X-Korvane-API-Client-Id");
         return request;
     },
     [](DataOutcome& o, TestServer& s) {
         EXPECT_FALSE(o.error());
         ASSERT_EQ(s.requestCount(), 1u);
         // A replaced User-Agent and a custom header must both reach the server unchanged.
         EXPECT_EQ(s.requests()[0].header("User-Agent"), "custom-agent/1");
         EXPECT_EQ(s.requests()[0].header("X-Korvane-API-Client-Id"), "value");
     }},
    {"NoContentSucceedsWithoutBody", [](TestServer& s) { s.enqueue(TestReply::Status(204)); },
     [](TestServer& s) { return URLRequest(s.url("/empty")); },
     [](DataOutcome& o, TestServer&) {
         EXPECT_FALSE(o.error());
         EXPECT_EQ(o.status(), 204);
         // Both a missing body and an empty one pass here, because the fallback gives null data
         // when no bytes arrive, as its own test below requires.
         EXPECT_TRUE(!o.body() || o.body()->empty());
     }},
    {"RedirectIsFollowed",
     [](TestServer& s) {
         // A handler is used instead of a queued reply because two requests must be answered;
         // every path other than /start gets 200 with "done".
         s.setHandler([](const testnet::TestRequest& r) {
             return r.path == "/start" ? TestReply::Status(302).header("Location", "/end")
                                       : TestReply::Status(200, "done");
         });
     },
     [](TestServer& s) { return URLRequest(s.url("/start")); },
     [](DataOutcome& o, TestServer& s) {
         EXPECT_FALSE(o.error());
         ASSERT_TRUE(o.body());
         EXPECT_EQ(*o.body(), "done");
         // After the redirect, the final response reports the target URL, and the server must have
         // seen both requests.
         EXPECT_EQ(o.response()->URL(), s.url("/end"));
         EXPECT_EQ(s.requestCount(), 2u);
     }},
    {"DroppedBeforeResponseIsConnectionLost",
     [](TestServer& s) {
         TestReply reply;
         // A connection closed before any response bytes must map to connection lost, with no body
         // passed.
         reply.drop = TestReply::Drop::BeforeResponse;
         s.enqueue(reply);
     },
     [](TestServer& s) { return URLRequest(s.url("/drop")); },
     [](DataOutcome& o, TestServer&) {
         ExpectURLError(o.error(), URLErrorNetworkConnectionLost);
         EXPECT_FALSE(o.body());
     }},
    {"DroppedDuringBodyIsConnectionLost",
     [](TestServer& s) {
         TestReply reply = TestReply::Status(200, std::string(4000, 'x'));
         // A 4000-byte body cut off partway must also fail with connection lost rather than hand
         // over part of the data.
         reply.drop = TestReply::Drop::DuringBody;
         s.enqueue(reply);
     },
     [](TestServer& s) { return URLRequest(s.url("/half")); },
     [](DataOutcome& o, TestServer&) {
         ExpectURLError(o.error(), URLErrorNetworkConnectionLost);
     }},
    {"NoProgressWithinTheTimeoutTimesOut",
     [](TestServer& s) {
         TestReply reply;
         reply.delay = std::chrono::seconds(20);
         s.enqueue(reply);
     },
     [](TestServer& s) {
         // The third argument sets a one-second timeout. The reply's 20-second delay far exceeds
         // it, so the task must fail with timed out long before kWait.
         return URLRequest(s.url("/slow"), URLRequestCachePolicy::ReloadIgnoringLocalCacheData,
                           1.0);
     },
     [](DataOutcome& o, TestServer&) {
         ExpectURLError(o.error(), URLErrorTimedOut);
     }},
};

// Each table case runs once per implementation, for example as
// "<implementation>_RedirectIsFollowed".
INSTANTIATE_TEST_SUITE_P(Sessions, SessionDataTasks,
                         testing::Combine(testing::Values(Impl::Primary, Impl::Fallback),
                                          testing::ValuesIn(kDataCases)),
                         [](const auto& p) {
                             return ImplementationName(std::get<0>(p.param)) + "_" +
                                    std::get<1>(p.param).name;
                         });

// Behaviours both sessions share that need more than one exchange.
class SessionBehaviour : public SessionFixture, public testing::TestWithParam<Impl> {
protected:
    void TearDown() override { stopSession(); }
};

// Each server in the table must fail the task with its URL error before any HTTP request arrives,
// so requestCount stays 0 and the failure lies in the TLS set-up.
TEST_P(SessionBehaviour, TransportAndTrustFailures) {
    startSession(GetParam());
    struct Case {
        const char* name;
        std::function<std::unique_ptr<TestServer>()> server;
        std::int64_t code;
    };
    const Case cases[] = {
        {"untrusted root", [] { return TestServer::StartHTTPS(PKI().untrustedRoot.issueServer()); },
         URLErrorServerCertificateUntrusted},
        {"expired certificate",
         [] {
             return TestServer::StartHTTPS(
                 PKI().trustedRoot.issueServer({"127.0.0.1"}, testnet::Validity{-7200, -60}));
         },
         URLErrorServerCertificateHasBadDate},
        {"host name mismatch",
         [] { return TestServer::StartHTTPS(PKI().trustedRoot.issueServer({"localhost"})); },
         URLErrorServerCertificateUntrusted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = c.server();
        DataOutcome outcome;
        run(URLRequest(server->url("/")), outcome);
        ExpectURLError(outcome.error(), c.code);
        EXPECT_EQ(server->requestCount(), 0u);
    }
    DataOutcome refused;
    // A port with no listener must give cannot connect to host, reached after the TLS cases with
    // the same session.
    run(URLRequest("https://127.0.0.1:" + std::to_string(testnet::UnusedLocalPort()) + "/"),
        refused);
    ExpectURLError(refused.error(), URLErrorCannotConnectToHost);
}

TEST_P(SessionBehaviour, PlainHTTPAndNameBasedHTTPS) {
    startSession(GetParam());
    // A plain HTTP server must work with the same session before any HTTPS request.
    auto http = TestServer::StartHTTP();
    http->enqueue(TestReply::Status(200, "plain"));
    DataOutcome plain;
    run(URLRequest(http->url("/")), plain);
    EXPECT_FALSE(plain.error());
    EXPECT_EQ(*plain.body(), "plain");

    startServer();
    DataOutcome named;
    // The trusted server is reached by the name localhost here, so its default certificate must
    // cover that name as well as 127.0.0.1.
    run(URLRequest("https://localhost:" + std::to_string(server_->port()) + "/"), named);
    EXPECT_FALSE(named.error()) << named.error()->description();
}

TEST_P(SessionBehaviour, CancelledTasksCompleteWithTheCancellationError) {
    startServer();
    startSession(GetParam());
    answerNothing();
    DataOutcome running;
    auto task = session_->dataTaskWithRequest(URLRequest(server_->url("/slow")), running.handler());
    task->resume();
    // Waiting until the server holds the request makes sure the cancel hits a task in flight, not
    // one still starting.
    ASSERT_TRUE(server_->waitForRequests(1, kWait));
    task->cancel();
    ASSERT_TRUE(running.wait());
    ExpectURLError(running.error(), URLErrorCancelled);

    DataOutcome neverStarted;
    auto idle =
        session_->dataTaskWithRequest(URLRequest(server_->url("/idle")), neverStarted.handler());
    // Cancelling before resume means the later resume must send nothing. The handler still gets
    // the cancellation error exactly once, and the server count stays at the first task's single
    // request.
    idle->cancel();
    idle->resume();
    ASSERT_TRUE(neverStarted.wait());
    ExpectURLError(neverStarted.error(), URLErrorCancelled);
    EXPECT_EQ(server_->requestCount(), 1u);
    EXPECT_EQ(running.calls(), 1);
    EXPECT_EQ(neverStarted.calls(), 1);
}

TEST_P(SessionBehaviour, InvalidateAndCancelCancelsEveryRunningTask) {
    startServer();
    startSession(GetParam());
    answerNothing();
    DataOutcome first;
    DataOutcome second;
    session_->dataTaskWithRequest(URLRequest(server_->url("/1")), first.handler())->resume();
    session_->dataTaskWithRequest(URLRequest(server_->url("/2")), second.handler())->resume();
    // Both requests must be in flight before invalidation, so the test checks cancellation of
    // running tasks, not of tasks yet to start.
    ASSERT_TRUE(server_->waitForRequests(2, kWait));
    session_->invalidateAndCancel();
    ASSERT_TRUE(first.wait());
    ASSERT_TRUE(second.wait());
    ExpectURLError(first.error(), URLErrorCancelled);
    ExpectURLError(second.error(), URLErrorCancelled);
}

TEST_P(SessionBehaviour, SecondResumeSendsNothingMore) {
    startServer();
    startSession(GetParam());
    DataOutcome outcome;
    auto task = session_->dataTaskWithRequest(URLRequest(server_->url("/")), outcome.handler());
    // Resuming twice before completion and once after must still produce one request and one
    // handler call.
    task->resume();
    task->resume();
    ASSERT_TRUE(outcome.wait());
    task->resume();
    EXPECT_EQ(server_->requestCount(), 1u);
    EXPECT_EQ(outcome.calls(), 1);
}

TEST_P(SessionBehaviour, DownloadedFileExistsOnlyWhileTheHandlerRuns) {
    startServer();
    startSession(GetParam());
    server_->enqueue(TestReply::Status(200, "file body"));
    std::string seen;
    std::string path;
    DownloadOutcome outcome;
    auto record = outcome.handler();
    auto task = session_->downloadTaskWithRequest(
        URLRequest(server_->url("/file")), [&](std::optional<std::string> location,
                                               URLResponsePtr response, platform::ErrorPtr error) {
            // The path is kept so the file's removal can be polled after the handler returns;
            // while the handler runs, the file must already hold the body.
            path = location.value_or("");
            seen = platform::ReadFile(path).value_or("<missing>");
            // Forwarding to the outcome's handler lets wait() and error() work as for data tasks.
            record(location, response, error);
        });
    task->resume();
    ASSERT_TRUE(outcome.wait());
    EXPECT_FALSE(outcome.error());
    EXPECT_EQ(seen, "file body");
    EXPECT_TRUE(Eventually([&] { return !platform::FileExists(path); })) << path;
}

TEST_P(SessionBehaviour, UploadTaskSendsTheFile) {
    startServer();
    startSession(GetParam());
    char path[] = "/tmp/mapsend-net-upload-XXXXXX";
    // mkstemp creates a unique empty file. Only its path is used afterwards, so the descriptor is
    // closed at once.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_TRUE(platform::WriteFileAtomically(path, Binary(200000)));
    URLRequest request(server_->url("/up"));
    request.setHTTPMethod("POST");
    DataOutcome outcome;
    // The body comes from the file at path, not from the request, which carries none.
    session_->uploadTaskWithRequest(request, path, outcome.handler())->resume();
    ASSERT_TRUE(outcome.wait());
    EXPECT_FALSE(outcome.error());
    ASSERT_EQ(server_->requestCount(), 1u);
    EXPECT_TRUE(server_->requests()[0].body == Binary(200000));
    unlink(path);

    DataOutcome missing;
    // A body file that does not exist must fail the task with file does not exist.
    session_->uploadTaskWithRequest(request, "/nonexistent/body", missing.handler())->resume();
    ASSERT_TRUE(missing.wait());
    ExpectURLError(missing.error(), URLErrorFileDoesNotExist);
}

TEST_P(SessionBehaviour, TasksWithoutHandlerReportToTheDelegate) {
    startServer();
    auto delegate = std::make_shared<RecordingDelegate>();
    startSession(GetParam(), delegate);
    // The 100000-byte body must reach the delegate whole through the data callback.
    server_->enqueue(TestReply::Status(200, std::string(100000, 'd')));
    // A task without a completion handler must report response, data and completion to the
    // delegate.
    session_->dataTaskWithRequest(URLRequest(server_->url("/d")))->resume();
    ASSERT_TRUE(Eventually([&] { return delegate->has("complete"); }));
    const auto events = delegate->events();
    auto response = std::find(events.begin(), events.end(), "response 200");
    auto complete = std::find(events.begin(), events.end(), "complete");
    // The response event must come before the completion event.
    EXPECT_TRUE(response < complete);
    EXPECT_EQ(delegate->received(), std::string(100000, 'd'));

    server_->enqueue(TestReply::Status(200, "to disk"));
    session_->downloadTaskWithRequest(URLRequest(server_->url("/f")))->resume();
    // Downloads without a handler also go through the delegate, whose event embeds the file's
    // content.
    ASSERT_TRUE(Eventually([&] { return delegate->has("downloaded to disk"); }));
}

INSTANTIATE_TEST_SUITE_P(Sessions, SessionBehaviour, testing::Values(Impl::Primary, Impl::Fallback),
                         [](const auto& p) { return ImplementationName(p.param); });

// What only the fallback session does.
class FallbackSession : public SessionFixture, public testing::Test {
protected:
    // Each test starts its own session, since several need their own delegate or configuration.
    void SetUp() override { startServer(); }
    void TearDown() override { stopSession(); }
};

TEST_F(FallbackSession, ATaskThatReceivesNoBytesCompletesWithNilData) {
    startSession(Impl::Fallback);
    server_->enqueue(TestReply::Status(200));
    DataOutcome outcome;
    run(URLRequest(server_->url("/")), outcome);
    EXPECT_FALSE(outcome.error());
    EXPECT_EQ(outcome.status(), 200);
    // A 200 without any body bytes must give null data, not an empty buffer.
    EXPECT_FALSE(outcome.body());
}

TEST_F(FallbackSession, ConfigurationHeadersAreAppendedToTheOriginalRequestOnly) {
    auto configuration =
        std::make_shared<KVNURLSessionConfiguration>(KVNURLSessionConfiguration::Flavor::Fallback);
    // Accept is set by both the configuration and the request. The expected merge puts the
    // request's value first and the configuration's second, joined by ", ".
    configuration->setHTTPAdditionalHeaders({{"X-Extra", "extra"}, {"Accept", "text/plain"}});
    startSession(Impl::Fallback, nullptr, configuration);
    URLRequest request(server_->url("/"));
    request.setValue("application/json", "Accept");
    DataOutcome outcome;
    auto task = session_->dataTaskWithRequest(request, outcome.handler());
    // The caller's request keeps its single header; the configuration's headers go only into the
    // task's originalRequest.
    EXPECT_EQ(request.allHTTPHeaderFields().size(), 1u);
    ASSERT_TRUE(task->originalRequest());
    EXPECT_EQ(task->originalRequest()->valueForHTTPHeaderField("Accept"),
              "application/json, text/plain");
    EXPECT_EQ(task->originalRequest()->valueForHTTPHeaderField("X-Extra"), "extra");
    task->resume();
    ASSERT_TRUE(outcome.wait());
    EXPECT_EQ(server_->requests()[0].header("Accept"), "application/json, text/plain");
    EXPECT_EQ(server_->requests()[0].header("X-Extra"), "extra");
}

TEST_F(FallbackSession, HandlerTasksSendNoDelegateCallbacksButLeaveTheTaskSet) {
    auto delegate = std::make_shared<RecordingDelegate>();
    startSession(Impl::Fallback, delegate);
    // The cast gives access to taskCount, which the fallback session offers.
    auto fallback = std::static_pointer_cast<KVNURLSession>(session_);
    DataOutcome outcome;
    auto task = session_->dataTaskWithRequest(URLRequest(server_->url("/")), outcome.handler());
    // The task counts from creation, before resume, and must leave the set once it completes; that
    // removal is polled because it may lag the handler.
    EXPECT_EQ(fallback->taskCount(), 1u);
    task->resume();
    ASSERT_TRUE(outcome.wait());
    EXPECT_TRUE(Eventually([&] { return fallback->taskCount() == 0; }));
    // A task with a completion handler must send no callbacks at all to the delegate.
    EXPECT_TRUE(delegate->events().empty());
}

TEST_F(FallbackSession, GetTasksReportsThreeEmptyListsEvenWhileTasksRun) {
    startSession(Impl::Fallback);
    answerNothing();
    DataOutcome outcome;
    session_->dataTaskWithRequest(URLRequest(server_->url("/")), outcome.handler())->resume();
    ASSERT_TRUE(server_->waitForRequests(1, kWait));
    // -1 marks "not yet called", so the poll passes only once the callback has reported a total of
    // 0 lists' entries.
    std::atomic<int> lists{-1};
    session_->getTasksWithCompletionHandler(
        [&](std::vector<URLSessionTaskPtr> d, std::vector<URLSessionTaskPtr> u,
            std::vector<URLSessionTaskPtr> w) { lists = int(d.size() + u.size() + w.size()); });
    EXPECT_TRUE(Eventually([&] { return lists.load() == 0; }));
    // The hanging task is cancelled so it completes before teardown.
    session_->invalidateAndCancel();
    ASSERT_TRUE(outcome.wait());
}

TEST_F(FallbackSession, FinishTasksAndInvalidateDropsTheDelegateWhileTasksFinish) {
    auto delegate = std::make_shared<RecordingDelegate>();
    startSession(Impl::Fallback, delegate);
    // A 300 ms delay keeps the task running across finishTasksAndInvalidate.
    server_->enqueue([] {
        TestReply reply = TestReply::Status(200, "late");
        reply.delay = std::chrono::milliseconds(300);
        return reply;
    }());
    DataOutcome outcome;
    session_->dataTaskWithRequest(URLRequest(server_->url("/")), outcome.handler())->resume();
    ASSERT_TRUE(server_->waitForRequests(1, kWait));
    session_->finishTasksAndInvalidate();
    // The delegate is cleared at once, yet the running task must still finish with its full body.
    EXPECT_FALSE(session_->delegate());
    ASSERT_TRUE(outcome.wait());
    EXPECT_EQ(*outcome.body(), "late");
    EXPECT_FALSE(delegate->has("invalid")) << "the fallback sends no invalidation callback";
}

TEST_F(FallbackSession, NeverOffersChallenges) {
    auto delegate = std::make_shared<RecordingDelegate>();
    // Cancelling any challenge would fail the request, so success together with an empty challenge
    // list shows none was offered.
    delegate->answer = URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge;
    startSession(Impl::Fallback, delegate);
    DataOutcome outcome;
    run(URLRequest(server_->url("/")), outcome);
    EXPECT_FALSE(outcome.error());
    EXPECT_TRUE(delegate->challenges().empty());
}

TEST_F(FallbackSession, DownloadThatCannotWriteReportsTheDownloadError) {
    startSession(Impl::Fallback);
    server_->enqueue(TestReply::Status(200, "body"));
    const char* previous = std::getenv("TMPDIR");
    const std::string saved = previous ? previous : "";
    // TMPDIR names a missing directory only while the task is created and is restored before
    // resume. The test therefore expects the download target to be fixed at creation.
    setenv("TMPDIR", "/nonexistent-mapsend-dir", 1);
    DownloadOutcome outcome;
    auto task = session_->downloadTaskWithRequest(URLRequest(server_->url("/")), outcome.handler());
    // The previous value is restored, or the variable is removed when it was unset before.
    previous ? setenv("TMPDIR", saved.c_str(), 1) : unsetenv("TMPDIR");
    task->resume();
    ASSERT_TRUE(outcome.wait());
    ASSERT_TRUE(outcome.error());
    EXPECT_EQ(outcome.error()->domain(), kKVNURLSessionDownloadTaskErrorDomain);
    EXPECT_EQ(outcome.error()->code(), -1);
    // The download's location argument, stored as the body, must still name the target even though
    // writing failed.
    EXPECT_TRUE(outcome.body()) << "the fallback passes the target even on failure";
}

TEST(SessionFactory, FallbackHasNoBackgroundSessionsAndNeedsAConfiguration) {
    {
        ImplementationScope scope(Impl::Fallback);
        // With the fallback there are no background configurations, and a null configuration
        // yields no session.
        EXPECT_FALSE(
            KVNURLSessionConfiguration::backgroundSessionConfigurationWithIdentifier("id"));
        EXPECT_FALSE(KVNURLSession::sessionWithConfiguration(nullptr));
        auto configuration = KVNURLSessionConfiguration::defaultSessionConfiguration();
        configuration->setSessionSendsLaunchEvents(true);
        // The fallback configuration ignores the launch-events setting.
        EXPECT_FALSE(configuration->sessionSendsLaunchEvents());
        configuration->setHTTPAdditionalHeaders({{"A", "1"}});
        configuration->setHTTPCookieAcceptPolicy(0);
        auto copy = configuration->copy();
        EXPECT_EQ(copy->HTTPAdditionalHeaders().value("A"), "1");
        // The cookie policy set to 0 comes back as 2 on the copy, while the headers survive.
        EXPECT_EQ(copy->HTTPCookieAcceptPolicy(), 2u) << "a fallback copy keeps only the headers";
        auto session = KVNURLSession::sessionWithConfiguration(configuration);
        ASSERT_TRUE(std::dynamic_pointer_cast<KVNURLSession>(session));
        // The fallback's delegate queue runs one operation at a time, and its name starts with
        // "KVNURLSession 0x".
        EXPECT_EQ(session->delegateQueue()->maxConcurrentOperationCount(), 1);
        EXPECT_EQ(session->delegateQueue()->name().rfind("KVNURLSession 0x", 0), 0u);
    }
    {
        ImplementationScope scope(Impl::Primary);
        auto background =
            KVNURLSessionConfiguration::backgroundSessionConfigurationWithIdentifier("id");
        ASSERT_TRUE(background);
        EXPECT_EQ(background->identifier(), "id");
        auto session = KVNURLSession::sessionWithConfiguration(background);
        // A primary session built from a background configuration is not a KVNURLSession.
        EXPECT_FALSE(std::dynamic_pointer_cast<KVNURLSession>(session));
        // No fixture owns this session, so it is ended here.
        session->finishTasksAndInvalidate();
    }
}

// What only the primary session does: challenges at TLS set-up, live task lists, invalidation.
class PrimarySession : public SessionFixture, public testing::Test {
protected:
    void TearDown() override { stopSession(); }
};

TEST_F(PrimarySession, OffersTheServerTrustChallengeAndHonoursTheDisposition) {
    struct Case {
        const char* name;
        std::optional<URLSessionAuthChallengeDisposition> answer;
        const testnet::TestCertificateAuthority* issuer;
        std::int64_t expectedError; // 0: success
    };
    // Each row gives the delegate's answer, the root that issues the server's certificate and the
    // expected error. A credential built from the server trust lets a server from the untrusted
    // root succeed. An unanswered challenge ends in timed out.
    const Case cases[] = {
        {"default handling, trusted", URLSessionAuthChallengeDisposition::PerformDefaultHandling,
         &PKI().trustedRoot, 0},
        {"default handling, untrusted", URLSessionAuthChallengeDisposition::PerformDefaultHandling,
         &PKI().untrustedRoot, URLErrorServerCertificateUntrusted},
        {"cancel", URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge,
         &PKI().trustedRoot, URLErrorCancelled},
        {"credential for an untrusted server", URLSessionAuthChallengeDisposition::UseCredential,
         &PKI().untrustedRoot, 0},
        {"never answered", std::nullopt, &PKI().trustedRoot, URLErrorTimedOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto delegate = std::make_shared<RecordingDelegate>();
        delegate->answer = c.answer;
        // Every case gets a fresh delegate and session, stopped at the end of the loop body, so
        // challenges never carry over between cases.
        startSession(Impl::Primary, delegate);
        auto server = TestServer::StartHTTPS(c.issuer->issueServer());
        DataOutcome outcome;
        // The two-second timeout bounds the case where the challenge is never answered.
        run(URLRequest(server->url("/"), URLRequestCachePolicy::UseProtocolCachePolicy, 2.0),
            outcome);
        if (c.expectedError == 0) {
            EXPECT_FALSE(outcome.error()) << outcome.error()->description();
            EXPECT_EQ(server->requestCount(), 1u);
        } else {
            ExpectURLError(outcome.error(), c.expectedError);
            // Whenever a case fails, it must fail before any HTTP request reaches the server.
            EXPECT_EQ(server->requestCount(), 0u);
        }
        const auto challenges = delegate->challenges();
        ASSERT_EQ(challenges.size(), 1u);
        const ProtectionSpace& space = challenges[0].protectionSpace();
        EXPECT_EQ(space.host(), "127.0.0.1");
        EXPECT_EQ(space.port(), server->port());
        EXPECT_EQ(space.authenticationMethod(), kAuthenticationMethodServerTrust);
        ASSERT_TRUE(space.serverTrust());
        ASSERT_FALSE(space.serverTrust()->certificates().empty());
        EXPECT_EQ(space.serverTrust()->certificates()[0]->subjectCommonName(), "127.0.0.1");
        stopSession();
    }
}

TEST_F(PrimarySession, ListsLiveTasksAndReportsInvalidation) {
    startServer();
    auto delegate = std::make_shared<RecordingDelegate>();
    startSession(Impl::Primary, delegate);
    answerNothing();
    DataOutcome outcome;
    auto running = session_->dataTaskWithRequest(URLRequest(server_->url("/")), outcome.handler());
    running->resume();
    // The download is created but never resumed. The expected sizes {1, 0, 1} mean it is listed
    // together with the running data task, and the upload list is empty.
    auto download = session_->downloadTaskWithRequest(URLRequest(server_->url("/d")));
    std::mutex mutex;
    std::vector<std::size_t> sizes;
    session_->getTasksWithCompletionHandler([&](std::vector<URLSessionTaskPtr> d,
                                                std::vector<URLSessionTaskPtr> u,
                                                std::vector<URLSessionTaskPtr> w) {
        std::lock_guard<std::mutex> guard(mutex);
        sizes = {d.size(), u.size(), w.size()};
    });
    EXPECT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> guard(mutex);
        return sizes == std::vector<std::size_t>{1, 0, 1};
    }));
    // Invalidation must cancel the running task and report "invalid" to the delegate. Afterwards
    // the session must return no new tasks.
    session_->invalidateAndCancel();
    ASSERT_TRUE(outcome.wait());
    ExpectURLError(outcome.error(), URLErrorCancelled);
    EXPECT_TRUE(Eventually([&] { return delegate->has("invalid"); }));
    EXPECT_FALSE(session_->dataTaskWithRequest(URLRequest(server_->url("/"))))
        << "an invalidated session makes no tasks";
}

} // namespace
