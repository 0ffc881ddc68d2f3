/*
 * Runs PLRNetworkClient against a local HTTPS TestServer under both session implementations,
 * chosen per test through ImplementationScope. Covered are the mapping of status codes to
 * PLRNetworkErrorDomain errors and retries that honour Retry-After and the retry limit. Also
 * covered are transport errors, content-type checks, exact multipart bodies, downloads, client
 * lifetime and concurrent requests. Pinning is tested on the primary session only.
 */
#include "NetTestSupport.h"

#include "network/KitPlatformHooks.h"
#include "network/PLRBuiltinCertificates.h"
#include "network/PLRMultipartMimeStreamEncoder.h"
#include "network/PLRNetworkClient.h"
#include "platform/Files.h"

#include <atomic>
#include <map>
#include <openssl/x509.h>

using namespace network;
using namespace nettest;
using testnet::TestReply;
using testnet::TestServer;
using Impl = KVNURLSession::Implementation;

namespace {

// Holds one implementation scope, one HTTPS server and one client per test. start builds them in
// that order so both are made under the chosen implementation, and stop releases them in reverse.
class ClientFixture {
protected:
    void start(Impl implementation, PLRNetworkClient::Certificates pins = std::nullopt,
               const testnet::TestCertificateAuthority* issuer = nullptr) {
        scope_.emplace(implementation);
        // The server certificate comes from issuer, defaulting to PKI().trustedRoot, which the
        // default trust store accepts.
        server_ = TestServer::StartHTTPS((issuer ? *issuer : PKI().trustedRoot).issueServer());
        // With pins left as nullopt the client has no pinner; any vector, even an empty one, gives
        // it one.
        client_ = PLRNetworkClient::initWithQueue(nullptr, std::move(pins));
        ASSERT_TRUE(client_);
    }
    void stop() {
        client_.reset();
        server_.reset();
        scope_.reset();
    }
    // A POST with body "body", so retry tests can check that the same body is sent again.
    URLRequest request(const std::string& path = "/api") const {
        URLRequest r(server_->url(path));
        r.setHTTPMethod("POST");
        r.setHTTPBody(std::string("body"));
        return r;
    }
    // Waits for the completion; a failed ASSERT here ends only this helper, not the calling test.
    void send(const URLRequest& r, std::uint64_t retryLimit, DataOutcome& outcome) {
        client_->startDataTaskWithRequest(r, retryLimit, outcome.handler());
        ASSERT_TRUE(outcome.wait()) << "no completion";
    }

    std::optional<ImplementationScope> scope_;
    std::unique_ptr<TestServer> server_;
    std::shared_ptr<PLRNetworkClient> client_;
};

struct StatusCase {
    int status;
    std::int64_t code; // 0: success
};

class ClientStatuses : public ClientFixture,
                       public testing::TestWithParam<std::tuple<Impl, StatusCase>> {
protected:
    void SetUp() override { start(std::get<0>(GetParam())); }
    void TearDown() override { stop(); }
};

TEST_P(ClientStatuses, AreClassifiedOverHTTPS) {
    const StatusCase& c = std::get<1>(GetParam());
    // Statuses 204 and 304 carry no body under HTTP.
    const bool hasBody = c.status != 204 && c.status != 304;
    server_->enqueue(TestReply::Status(c.status, hasBody ? "answer" : "")
                         .header("X-Request-Id", "req-42")
                         .header("Content-Type", "application/json"));
    DataOutcome outcome;
    send(request(), 10, outcome);
    // None of these statuses is retryable, so each completes after one request.
    EXPECT_EQ(server_->requestCount(), 1u) << "no retry";
    EXPECT_EQ(outcome.status(), c.status);
    if (c.code == 0) {
        EXPECT_FALSE(outcome.error()) << outcome.error()->description();
        return;
    }
    ASSERT_TRUE(outcome.error());
    EXPECT_EQ(outcome.error()->domain(), PLRNetworkErrorDomain);
    EXPECT_EQ(outcome.error()->code(), c.code);
    EXPECT_EQ(outcome.error()->numberForKey("status_code"), c.status);
    EXPECT_EQ(outcome.error()->stringForKey("request_id"), "req-42");
    EXPECT_EQ(outcome.error()->stringForKey("content_type"), "application/json");
    // userInfo holds four entries, three of them checked above.
    EXPECT_EQ(outcome.error()->userInfo().size(), 4u);
    ASSERT_TRUE(outcome.body()) << "a rejected answer still hands over its body";
    EXPECT_EQ(*outcome.body(), "answer");
}

// Each status runs on both implementations. Every 2xx except 203 succeeds, and so does 304; 203
// and 302 yield -4, and 404 and 413 yield -5.
INSTANTIATE_TEST_SUITE_P(Client, ClientStatuses,
                         testing::Combine(testing::Values(Impl::Primary, Impl::Fallback),
                                          testing::Values(StatusCase{200, 0}, StatusCase{201, 0},
                                                          StatusCase{202, 0}, StatusCase{204, 0},
                                                          StatusCase{304, 0}, StatusCase{203, -4},
                                                          StatusCase{302, -4}, StatusCase{404, -5},
                                                          StatusCase{413, -5})),
                         [](const auto& p) {
                             // Test names join the implementation name and the status with an
                             // underscore.
                             return ImplementationName(std::get<0>(p.param)) + "_" +
                                    std::to_string(std::get<1>(p.param).status);
                         });

class Client : public ClientFixture, public testing::TestWithParam<Impl> {
protected:
    void SetUp() override { start(GetParam()); }
    void TearDown() override { stop(); }
};

TEST_P(Client, RetriesRetryableAnswersThenSucceeds) {
    // Each retryable status is answered once with a 50 ms Retry-After before a 200. The server
    // keeps one log over all rounds, so before marks where this round starts.
    for (int status : {503, 429, 420, 408}) {
        SCOPED_TRACE(status);
        server_->enqueue(TestReply::Status(status).header("Retry-After", "0.05"));
        server_->enqueue(TestReply::Status(200, "finally"));
        const std::size_t before = server_->requestCount();
        DataOutcome outcome;
        send(request(), 10, outcome);
        EXPECT_FALSE(outcome.error());
        ASSERT_TRUE(outcome.body());
        EXPECT_EQ(*outcome.body(), "finally");
        EXPECT_EQ(server_->requestCount() - before, 2u);
        const auto requests = server_->requests();
        EXPECT_EQ(requests[before].body, "body");
        EXPECT_EQ(requests[before + 1].body, "body") << "a retry sends the same request again";
    }
}

TEST_P(Client, RetryLimitTurnsTheNextRetryableAnswerIntoRetryLimitReached) {
    // Every answer is retryable, so only the limit ends the attempts: limit 0 gives 1 request, and
    // limit 2 gives 3.
    server_->setHandler([](const testnet::TestRequest&) {
        return TestReply::Status(503, "busy").header("Retry-After", "0.01");
    });
    for (std::uint64_t limit : {0u, 2u}) {
        SCOPED_TRACE(limit);
        const std::size_t before = server_->requestCount();
        DataOutcome outcome;
        send(request(), limit, outcome);
        ASSERT_TRUE(outcome.error());
        EXPECT_EQ(outcome.error()->domain(), PLRNetworkErrorDomain);
        EXPECT_EQ(outcome.error()->code(), PLRNetworkErrorRetryLimitReached);
        // Reaching the limit reports no userInfo, body or response, unlike a rejected status.
        EXPECT_TRUE(outcome.error()->userInfo().empty());
        EXPECT_FALSE(outcome.body());
        EXPECT_FALSE(outcome.response());
        EXPECT_EQ(server_->requestCount() - before, limit + 1);
    }
}

TEST_P(Client, TransportErrorsArriveUnchangedWithoutRetry) {
    TestReply drop;
    // The server closes the connection without answering; the error arrives as a lost connection
    // and is not retried.
    drop.drop = TestReply::Drop::BeforeResponse;
    server_->enqueue(drop);
    DataOutcome dropped;
    send(request(), 10, dropped);
    ExpectURLError(dropped.error(), URLErrorNetworkConnectionLost);
    EXPECT_EQ(server_->requestCount(), 1u);

    DataOutcome refused;
    // Nothing listens on the unused port, so the connection is refused.
    send(URLRequest("https://127.0.0.1:" + std::to_string(testnet::UnusedLocalPort()) + "/"), 10,
         refused);
    ExpectURLError(refused.error(), URLErrorCannotConnectToHost);

    // A certificate from a root outside the default store fails the handshake, so the server never
    // sees a request.
    auto untrusted = TestServer::StartHTTPS(PKI().untrustedRoot.issueServer());
    DataOutcome rejected;
    send(URLRequest(untrusted->url("/")), 10, rejected);
    ExpectURLError(rejected.error(), URLErrorServerCertificateUntrusted);
    EXPECT_EQ(untrusted->requestCount(), 0u);
}

TEST_P(Client, ContentTypeMustMatchWhatTheRequestAccepts) {
    struct Case {
        std::optional<std::string> acceptCharset;
        bool accepted;
    };
    // The response is UTF-8 JSON. It is accepted when Accept-Charset is absent, and rejected as
    // UnexpectedResponse with type 1 when the request asks only for latin1.
    for (const Case& c : {Case{std::nullopt, true}, Case{"latin1", false}}) {
        server_->enqueue(
            TestReply::Status(200, "{}").header("Content-Type", "application/json; charset=utf-8"));
        URLRequest r = request();
        r.setValue("application/json", "Accept");
        r.setValue(c.acceptCharset, "Accept-Charset");
        DataOutcome outcome;
        send(r, 10, outcome);
        if (c.accepted) {
            EXPECT_FALSE(outcome.error());
        } else {
            ASSERT_TRUE(outcome.error());
            EXPECT_EQ(outcome.error()->code(), PLRNetworkErrorUnexpectedResponse);
            EXPECT_EQ(outcome.error()->numberForKey("type"), 1);
        }
    }
}

TEST_P(Client, SendsTheEncodedMultipartBodyExactly) {
    URLRequest r(server_->url("/api/v3/platforms/ios/code_mappings"),
                 URLRequestCachePolicy::ReloadIgnoringLocalCacheData, 15);
    r.setHTTPMethod("POST");
    // 300000 bytes of i*7 modulo 256, so NULs and every byte value occur; any truncation or text
    // handling would change the body.
    std::string artefact(300000, '\0');
    for (std::size_t i = 0; i < artefact.size(); ++i) {
        artefact[i] = static_cast<char>(i * 7);
    }
    // populateRequest sets the body and the Content-Type and Content-Length headers, and the
    // server must receive all three unchanged.
    PLRMultipartMimeStreamEncoder::populateRequest(r, [&](PLRMultipartMimeStreamEncoder& e) {
        e.addValue(std::string("com.example.app"), std::string("project[identifier]"));
        e.addFileData(artefact, std::string("x.gz"), std::string("application/zip"),
                      std::string("code_mapping[file]"));
    });
    DataOutcome outcome;
    send(r, 10, outcome);
    EXPECT_FALSE(outcome.error());
    ASSERT_EQ(server_->requestCount(), 1u);
    const auto received = server_->requests()[0];
    EXPECT_TRUE(received.body == *r.HTTPBody());
    EXPECT_EQ(received.header("Content-Length"), r.valueForHTTPHeaderField("Content-Length"));
    EXPECT_EQ(received.header("Content-Type"), r.valueForHTTPHeaderField("Content-Type"));
}

TEST_P(Client, DownloadTasksUseTheSameRules) {
    // One retryable answer and then the file, so the download makes two requests within its limit
    // of 3.
    server_->enqueue(TestReply::Status(503).header("Retry-After", "0.01"));
    server_->enqueue(TestReply::Status(200, "downloaded"));
    std::string contents;
    DownloadOutcome outcome;
    auto record = outcome.handler();
    client_->startDownloadTaskWithRequest(
        request(), 3,
        [&](std::optional<std::string> location, URLResponsePtr response,
            platform::ErrorPtr error) {
            // The file is read inside the completion, before the call is passed on to the
            // recorder.
            contents = location ? platform::ReadFile(*location).value_or("") : "";
            record(location, response, error);
        });
    ASSERT_TRUE(outcome.wait());
    EXPECT_FALSE(outcome.error());
    EXPECT_EQ(contents, "downloaded");
    EXPECT_EQ(server_->requestCount(), 2u);
}

TEST_P(Client, ARequestInFlightKeepsTheClientAlive) {
    // A 200 ms delay keeps the request in flight after the test drops its own reference.
    server_->enqueue([] {
        TestReply reply = TestReply::Status(200, "still here");
        reply.delay = std::chrono::milliseconds(200);
        return reply;
    }());
    std::weak_ptr<PLRNetworkClient> weak = client_;
    DataOutcome outcome;
    // This overload takes no retry limit.
    client_->startDataTaskWithRequest(request(), outcome.handler());
    client_.reset();
    ASSERT_TRUE(outcome.wait());
    EXPECT_EQ(*outcome.body(), "still here");
    // The client is released only once its outstanding task has completed.
    EXPECT_TRUE(Eventually([&] { return weak.expired(); }))
        << "released once nothing is outstanding";
}

TEST_P(Client, AWaitingRetryDoesNotHoldBackOtherRequests) {
    server_->setHandler([](const testnet::TestRequest& r) {
        if (r.path == "/slow-retry") {
            return TestReply::Status(503).header("Retry-After", "2");
        }
        return TestReply::Status(200, "quick");
    });
    DataOutcome retrying;
    // Limit 1: after the first 503 it waits two seconds, then fails on the second 503.
    client_->startDataTaskWithRequest(request("/slow-retry"), 1, retrying.handler());
    // Waits until the first attempt has reached the server, so the retry is pending while the
    // quick request runs.
    ASSERT_TRUE(server_->waitForRequests(1, kWait));
    DataOutcome quick;
    send(request("/quick"), 0, quick);
    EXPECT_FALSE(quick.error());
    // The quick request finished first, which shows that the waiting retry blocks nothing else.
    EXPECT_EQ(retrying.calls(), 0) << "the retry is still waiting";
    ASSERT_TRUE(retrying.wait());
    EXPECT_EQ(retrying.error()->code(), PLRNetworkErrorRetryLimitReached);
}

INSTANTIATE_TEST_SUITE_P(Client, Client, testing::Values(Impl::Primary, Impl::Fallback),
                         [](const auto& p) { return ImplementationName(p.param); });

// Pinning needs the primary session, the only one that offers challenges.
class PrimaryClient : public ClientFixture, public testing::Test {
protected:
    void TearDown() override { stop(); }
};

// Pins a test authority's own certificate.
CertificatePtr Pin(const testnet::TestCertificateAuthority& authority) {
    return Certificate::withX509(authority.certificate());
}

TEST_F(PrimaryClient, AcceptsOnlyChainsThatEndInAPinnedRoot) {
    struct Case {
        const char* name;
        const testnet::TestCertificateAuthority* issuer;
        std::function<std::vector<CertificatePtr>()> pins;
        std::int64_t expectedError; // 0: success
    };
    // An intermediate under the pinned root, which the default store does not trust.
    const auto intermediate = PKI().pinnedRoot.issueIntermediate("Pinned Intermediate");
    const Case cases[] = {
        // Not in the default trust store, so only the pin can make this work.
        {"pinned root through an intermediate", &intermediate,
         [] { return std::vector{Pin(PKI().pinnedRoot)}; }, 0},
        // Trusted by default, yet not pinned.
        {"default-trusted but unpinned root", &PKI().trustedRoot,
         [] { return std::vector{Pin(PKI().pinnedRoot)}; }, URLErrorCancelled},
        {"built-in pins", &PKI().trustedRoot, [] { return PLRBuiltinCertificates(); },
         URLErrorCancelled},
        {"empty pin list", &PKI().trustedRoot, [] { return std::vector<CertificatePtr>{}; },
         URLErrorCancelled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds a fresh scope, server and client, which stop releases at the end of the
        // iteration. certPinner exists because pins are given, even when the list is empty.
        start(Impl::Primary, c.pins(), c.issuer);
        ASSERT_TRUE(client_->certPinner());
        DataOutcome outcome;
        send(request(), 0, outcome);
        if (c.expectedError == 0) {
            EXPECT_FALSE(outcome.error()) << outcome.error()->description();
            EXPECT_EQ(server_->requestCount(), 1u);
        } else {
            ExpectURLError(outcome.error(), c.expectedError);
            // Rejection happens during the handshake, so no request reaches the server.
            EXPECT_EQ(server_->requestCount(), 0u);
        }
        stop();
    }
}

TEST_F(PrimaryClient, TheKitDebugFlagBypassesPinning) {
    std::atomic<int> reads{0};
    // The reader returns true, which turns pinning off; the pin below would otherwise reject
    // trustedRoot.
    SetSharedInstanceDebugFlagReader([&] {
        ++reads;
        return true;
    });
    start(Impl::Primary, std::vector{Pin(PKI().pinnedRoot)}, &PKI().trustedRoot);
    DataOutcome outcome;
    send(request(), 0, outcome);
    // Cleared right after the request so that later tests get pinning again.
    SetSharedInstanceDebugFlagReader(nullptr);
    EXPECT_FALSE(outcome.error()) << "default handling trusts the default-trusted root";
    EXPECT_GE(reads.load(), 1) << "the first TLS connection reads the flag";
}

// An invalidated primary session makes no tasks (the fallback still does).
TEST_F(PrimaryClient, NoTaskGivesTaskNotCreatedOnTheCallingThread) {
    start(Impl::Primary);
    // After invalidation the primary session cannot make a task.
    client_->invalidateAndCancel();
    platform::ErrorPtr error;
    int calls = 0;
    client_->startDataTaskWithRequest(
        request(), [&](DataPtr data, URLResponsePtr response, platform::ErrorPtr e) {
            ++calls;
            EXPECT_FALSE(data);
            EXPECT_FALSE(response);
            error = e;
        });
    // The completion ran synchronously, with no data, no response and an empty userInfo.
    ASSERT_EQ(calls, 1) << "called before the start call returned";
    EXPECT_EQ(error->domain(), PLRNetworkErrorDomain);
    EXPECT_EQ(error->code(), PLRNetworkErrorTaskNotCreated);
    EXPECT_TRUE(error->userInfo().empty());
}

TEST_F(PrimaryClient, UnpinnedClientUsesTheDefaultTrust) {
    // No pins, and a server signed by the pinned root, which the default store does not know.
    start(Impl::Primary, std::nullopt, &PKI().pinnedRoot);
    EXPECT_FALSE(client_->certPinner());
    DataOutcome outcome;
    send(request(), 0, outcome);
    ExpectURLError(outcome.error(), URLErrorServerCertificateUntrusted);
}

// Many requests at once on one client, some retried: each completes exactly once.
class ClientConcurrency : public testing::TestWithParam<Impl> {};

TEST_P(ClientConcurrency, FiftyConcurrentRequestsEachCompleteOnce) {
    ImplementationScope scope(GetParam());
    // Declared before the server, so that the server's threads have ended before these go.
    std::mutex seenMutex;
    std::map<std::string, int> seen;
    // Idle connections outlive the test, so no retry is sent on one the server is just closing.
    auto server =
        TestServer::StartHTTPS(PKI().trustedRoot.issueServer(), {}, std::chrono::seconds(30));
    // Runs on the server's threads, so attempts per path are counted under the mutex. Ids
    // divisible by 3 get one 503 first, and ids divisible by 7 get 404, so 0 and 21 see a 503 and
    // then a 404.
    server->setHandler([&](const testnet::TestRequest& r) {
        int attempt = 0;
        {
            std::lock_guard<std::mutex> guard(seenMutex);
            attempt = ++seen[r.path];
        }
        const int id = std::stoi(r.path.substr(1));
        if (id % 3 == 0 && attempt == 1) {
            return TestReply::Status(503).header("Retry-After", "0.02");
        }
        if (id % 7 == 0) {
            return TestReply::Status(404);
        }
        return TestReply::Status(200, r.path);
    });
    auto client = PLRNetworkClient::init();
    std::weak_ptr<PLRNetworkClient> weak = client;
    constexpr int kRequests = 50;
    // Each outcome sits behind its own pointer, and all are made before the threads start, so no
    // handler ever sees one move.
    std::vector<std::unique_ptr<DataOutcome>> outcomes;
    for (int i = 0; i < kRequests; ++i) {
        outcomes.push_back(std::make_unique<DataOutcome>());
    }
    std::vector<std::thread> starters;
    for (int t = 0; t < 5; ++t) {
        // Five threads split the indices by remainder: thread 2 starts 2, 7, 12 and so on.
        starters.emplace_back([&, t] {
            for (int i = t; i < kRequests; i += 5) {
                URLRequest r(server->url("/" + std::to_string(i)));
                client->startDataTaskWithRequest(r, 3, outcomes[i]->handler());
            }
        });
    }
    for (auto& starter : starters) {
        starter.join();
    }
    // The test drops its reference while requests are still running; the in-flight tasks keep the
    // client alive until all are done.
    client.reset();
    for (int i = 0; i < kRequests; ++i) {
        ASSERT_TRUE(outcomes[i]->wait()) << i;
    }
    EXPECT_TRUE(Eventually([&] { return weak.expired(); }));
    for (int i = 0; i < kRequests; ++i) {
        SCOPED_TRACE(i);
        // Exactly one completion each, even for retried requests.
        EXPECT_EQ(outcomes[i]->calls(), 1);
        if (i % 7 == 0) {
            ASSERT_TRUE(outcomes[i]->error());
            EXPECT_EQ(outcomes[i]->error()->code(), PLRNetworkErrorRejectedResponse)
                << outcomes[i]->error()->description();
        } else {
            ASSERT_FALSE(outcomes[i]->error()) << outcomes[i]->error()->description();
            ASSERT_TRUE(outcomes[i]->body());
            EXPECT_EQ(*outcomes[i]->body(), "/" + std::to_string(i));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Client, ClientConcurrency, testing::Values(Impl::Primary, Impl::Fallback),
                         [](const auto& p) { return ImplementationName(p.param); });

} // namespace
