/*
 * Shared setup for the network tests. It holds a process-wide set of three test root authorities,
 * of which only the trusted root is written to a temporary trust-store file. A global environment
 * points certificate lookup at that file and keeps loopback traffic off proxies. Helpers name
 * session implementations and poll a condition until a deadline.
 */
#include "NetTestSupport.h"

#include "network/CurlURLSession.h"

#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace nettest {

namespace {

TestPKI* MakePKI() {
    // Only trustedRoot goes into the store, so the pinned and untrusted roots are unknown to
    // default verification; trustStorePath is filled in below.
    auto* pki = new TestPKI{
        testnet::TestCertificateAuthority::CreateRoot("mapsend Trusted Test Root"),
        testnet::TestCertificateAuthority::CreateRoot("mapsend Pinned Test Root"),
        testnet::TestCertificateAuthority::CreateRoot("mapsend Untrusted Root"), std::string()};
    // mkstemp replaces the XXXXXX in place and creates the file; the descriptor is closed at once
    // and the file is written by name.
    char path[] = "/tmp/mapsend-net-trust-XXXXXX";
    const int fd = mkstemp(path);
    close(fd);
    pki->trustStorePath = path;
    pki->trustedRoot.writePEM(path);
    return pki;
}

class NetEnvironment : public testing::Environment {
public:
    void SetUp() override {
        // Loopback only: no proxy from the surrounding environment may carry test traffic.
        setenv("NO_PROXY", "127.0.0.1,localhost", 1);
        setenv("no_proxy", "127.0.0.1,localhost", 1);
        // SSL_CERT_FILE names the CA file, and unsetting SSL_CERT_DIR keeps a certificate
        // directory from adding other roots.
        setenv("SSL_CERT_FILE", PKI().trustStorePath.c_str(), 1);
        unsetenv("SSL_CERT_DIR");
    }
    void TearDown() override {
        // Sessions' I/O threads end on their own after invalidation; the process must not tear
        // OpenSSL down while one is still letting go of it.
        EXPECT_TRUE(network::WaitForSessionIOThreads(kWait));
        // The trust store is removed only after the session threads have finished.
        unlink(PKI().trustStorePath.c_str());
    }
};

// Registering during static initialization makes gtest run SetUp before any test; gtest owns the
// environment object.
[[maybe_unused]] testing::Environment* const gEnvironment =
    testing::AddGlobalTestEnvironment(new NetEnvironment);

} // namespace

const TestPKI& PKI() {
    // Created on first call and never freed, so the PKI stays valid through TearDown.
    static TestPKI* pki = MakePKI();
    return *pki;
}

std::string ImplementationName(network::KVNURLSession::Implementation implementation) {
    switch (implementation) {
    case network::KVNURLSession::Implementation::Primary:
        return "Primary";
    case network::KVNURLSession::Implementation::Fallback:
        return "Fallback";
    // Automatic and any value outside the enum fall through to "Automatic".
    case network::KVNURLSession::Implementation::Automatic:
        break;
    }
    return "Automatic";
}

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is checked before the deadline, so one that is already true returns true even
    // with a zero timeout; otherwise it is polled every 5 ms.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace nettest
