#pragma once

#include "network/KVNURLSession.h"
#include "network/URLError.h"
#include "network/URLSession.h"
#include "support/net/TestServer.h"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <string>

namespace nettest {

using namespace std::chrono_literals;

// Long enough for a slow sanitizer run, short enough that a lost completion fails the test.
inline constexpr auto kWait = std::chrono::seconds(30);

// The certificates of the suite. The trusted root is the only anchor of the default trust store
// (SSL_CERT_FILE); the pinned root is known only to clients that pin it.
struct TestPKI {
    testnet::TestCertificateAuthority trustedRoot;
    testnet::TestCertificateAuthority pinnedRoot;
    testnet::TestCertificateAuthority untrustedRoot;
    std::string trustStorePath;
};

// Set up once per process, before any thread runs: trust store and proxy bypass for loopback.
const TestPKI& PKI();

// What a completion handler received, and how often.
template <typename Body> class Outcome {
public:
    std::function<void(Body, network::URLResponsePtr, platform::ErrorPtr)> handler() {
        return [this](Body body, network::URLResponsePtr response, platform::ErrorPtr error) {
            std::lock_guard<std::mutex> guard(mutex_);
            ++calls_;
            body_ = std::move(body);
            response_ = std::move(response);
            error_ = std::move(error);
            changed_.notify_all();
        };
    }
    // False when no completion arrived in time.
    bool wait(std::chrono::milliseconds timeout = kWait) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return calls_ > 0; });
    }
    int calls() {
        std::lock_guard<std::mutex> guard(mutex_);
        return calls_;
    }
    Body body() {
        std::lock_guard<std::mutex> guard(mutex_);
        return body_;
    }
    network::URLResponsePtr response() {
        std::lock_guard<std::mutex> guard(mutex_);
        return response_;
    }
    platform::ErrorPtr error() {
        std::lock_guard<std::mutex> guard(mutex_);
        return error_;
    }
    std::int64_t status() {
        auto http = std::dynamic_pointer_cast<const network::HTTPURLResponse>(response());
        return http ? http->statusCode() : 0;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int calls_ = 0;
    Body body_{};
    network::URLResponsePtr response_;
    platform::ErrorPtr error_;
};

using DataOutcome = Outcome<network::DataPtr>;
using DownloadOutcome = Outcome<std::optional<std::string>>;

// Chooses the session implementation for the duration of a test.
class ImplementationScope {
public:
    explicit ImplementationScope(network::KVNURLSession::Implementation implementation) {
        network::KVNURLSession::SetImplementation(implementation);
    }
    ~ImplementationScope() {
        network::KVNURLSession::SetImplementation(
            network::KVNURLSession::Implementation::Automatic);
    }
};

std::string ImplementationName(network::KVNURLSession::Implementation implementation);

// Polls (bounded) until the condition holds.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kWait);

inline void ExpectURLError(const platform::ErrorPtr& error, std::int64_t code) {
    ASSERT_TRUE(error) << "expected URL error " << code;
    EXPECT_EQ(error->domain(), network::kURLErrorDomain) << error->description();
    EXPECT_EQ(error->code(), code) << error->description();
}

} // namespace nettest
