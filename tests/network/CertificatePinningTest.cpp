/*
 * Checks the eight built-in pinned roots by name, DER size, SHA-256 fingerprint and single
 * construction. It also checks that createCertificationWithData accepts exactly one DER
 * certificate. The rest drives PLRCertificatePinner against a small test PKI built once per suite.
 * handleChallenge must answer every challenge through exactly one completion call. The pinned
 * certificates replace the default trust anchors, and evaluation still applies host and validity
 * checks.
 */
#include "network/PLRBuiltinCertificates.h"
#include "network/PLRCertificatePinner.h"

#include "support/net/TestPKI.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509_vfy.h>
#include <unistd.h>

using namespace network;
using testnet::TestCertificateAuthority;
using testnet::Validity;

namespace {

// Hashes the DER with SHA-256 and writes uppercase hex byte pairs joined by colons, so bytes 0x68
// 0x7F begin "68:7F". hex holds a colon, two digits and the terminator. If EVP_Digest fails,
// length stays 0 and the result is empty.
std::string SHA256Fingerprint(const std::string& der) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(der.data(), der.size(), digest, &length, EVP_sha256(), nullptr);
    std::string out;
    char hex[4];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(hex, sizeof hex, i == 0 ? "%02X" : ":%02X", digest[i]);
        out += hex;
    }
    return out;
}

// Expected subject common name, DER byte count and fingerprint of one built-in certificate.
struct BuiltinCase {
    const char* commonName;
    std::size_t derLength;
    const char* fingerprint;
};

TEST(BuiltinCertificates, AreTheEightPinnedRootsInOrderAndBuiltOnce) {
    const BuiltinCase expected[] = {
        {"AddTrust External CA Root", 1082,
         "68:7F:A4:51:38:22:78:FF:F0:C8:B1:1F:8D:43:D5:76:67:1C:6E:B2:BC:EA:B4:13:FB:83:D9:65:D0:"
         "6D:2F:F2"},
        {"Entrust Root Certification Authority", 1173,
         "73:C1:76:43:4F:1B:C6:D5:AD:F4:5B:0E:76:E7:27:28:7C:8D:E5:76:16:C1:E6:E6:14:1A:2B:2C:BC:"
         "7D:8E:4C"},
        {"DigiCert High Assurance EV Root CA", 969,
         "74:31:E5:F4:C3:C1:CE:46:90:77:4F:0B:61:E0:54:40:88:3B:A9:A0:1E:D0:0B:A6:AB:D7:80:6E:D3:"
         "B1:18:CF"},
        {"VeriSign Class 3 Public Primary Certification Authority - G5", 1239,
         "9A:CF:AB:7E:43:C8:D8:80:D0:6B:26:2A:94:DE:EE:E4:B4:65:99:89:C3:D0:CA:F1:9B:AF:64:05:E4:"
         "1A:B7:DF"},
        {"VeriSign Class 1 Public Primary Certification Authority - G3", 1054,
         "CB:B5:AF:18:5E:94:2A:24:02:F9:EA:CB:C0:ED:5B:B8:76:EE:A3:C1:22:36:23:D0:04:47:E4:F3:BA:"
         "55:4B:65"},
        {"VeriSign Class 2 Public Primary Certification Authority - G3", 1053,
         "92:A9:D9:83:3F:E1:94:4D:B3:66:E8:BF:AE:7A:95:B6:48:0C:2D:6C:6C:2A:1B:E6:5D:42:36:B6:08:"
         "FC:A1:BB"},
        {"VeriSign Class 3 Public Primary Certification Authority - G3", 1054,
         "EB:04:CF:5E:B1:F3:9A:FA:76:2F:2B:B1:20:F2:96:CB:A5:20:C1:B9:7D:B1:58:95:65:B8:1C:B9:A1:"
         "7B:72:44"},
        {"VeriSign Class 4 Public Primary Certification Authority - G3", 1054,
         "E3:89:36:0D:0F:DB:AE:B3:D2:50:58:4B:47:30:31:4E:22:2F:39:C1:56:A0:20:14:4E:8D:96:05:61:"
         "79:15:06"},
    };
    const auto& certificates = PLRBuiltinCertificates();
    // The same object comes back on each call, so the list is built only once.
    EXPECT_EQ(&certificates, &PLRBuiltinCertificates());
    // Entries are compared by index, so both the count and the order matter.
    ASSERT_EQ(certificates.size(), std::size(expected));
    for (std::size_t i = 0; i < certificates.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string der = certificates[i]->DER();
        EXPECT_EQ(certificates[i]->subjectCommonName(), expected[i].commonName);
        EXPECT_EQ(der.size(), expected[i].derLength);
        EXPECT_EQ(SHA256Fingerprint(der), expected[i].fingerprint);
        // Each entry is the same shared object on every call, not a rebuilt copy.
        EXPECT_EQ(certificates[i].get(), PLRBuiltinCertificates()[i].get());
    }
}

// The accepted certificate reads back byte for byte. Both unparsable text and a valid certificate
// followed by one extra byte are rejected.
TEST(CertificatePinner, CreatesCertificatesFromDEROnly) {
    const auto root = TestCertificateAuthority::CreateRoot("Root");
    const std::string der = root.certificateDER();
    auto certificate = PLRCertificatePinner::createCertificationWithData(
        reinterpret_cast<const std::uint8_t*>(der.data()), der.size());
    ASSERT_TRUE(certificate);
    EXPECT_EQ(certificate->DER(), der);
    const std::string garbage = "not a certificate";
    EXPECT_FALSE(PLRCertificatePinner::createCertificationWithData(
        reinterpret_cast<const std::uint8_t*>(garbage.data()), garbage.size()));
    const std::string trailing = der + "x";
    EXPECT_FALSE(PLRCertificatePinner::createCertificationWithData(
        reinterpret_cast<const std::uint8_t*>(trailing.data()), trailing.size()));
}

// Wraps a raw OpenSSL certificate in the Certificate type that the pinner and ServerTrust take.
CertificatePtr Wrap(X509* certificate) {
    return Certificate::withX509(certificate);
}

// A small PKI: pinned root with an intermediate, an unrelated root, and an expired root.
class PinnerTrust : public testing::Test {
public:
    // Three roots: the pinned one, an unrelated one, and one whose validity window lies wholly in
    // the past.
    struct PKI {
        TestCertificateAuthority pinned;
        TestCertificateAuthority other;
        TestCertificateAuthority expired;
    };

protected:
    // Built once for the suite and shared by every PinnerTrust and PinnerCases test; pki_ is valid
    // only between this and TearDownTestSuite.
    static void SetUpTestSuite() {
        pki_ =
            new PKI{TestCertificateAuthority::CreateRoot("Pinned Root"),
                    TestCertificateAuthority::CreateRoot("Other Root"),
                    TestCertificateAuthority::CreateRoot("Expired Root", Validity{-7200, -3600})};
    }
    static void TearDownTestSuite() {
        delete pki_;
        pki_ = nullptr;
    }

    static PKI* pki_;

    // The chain is the leaf followed by the identity's intermediates and never a root, so an
    // anchor must come from the pins or the default store. host is what the name check compares
    // against.
    static std::shared_ptr<ServerTrust> TrustFor(const testnet::ServerIdentity& identity,
                                                 const std::string& host) {
        std::vector<CertificatePtr> chain{Wrap(identity.certificate.get())};
        for (const auto& intermediate : identity.chain) {
            chain.push_back(Wrap(intermediate.get()));
        }
        return std::make_shared<ServerTrust>(std::move(chain), host);
    }
};

PinnerTrust::PKI* PinnerTrust::pki_ = nullptr;

// Server and pins are functions so that they run against the suite's PKI only after it exists;
// pki_ is still null when the cases are instantiated.
struct PinCase {
    const char* name;
    std::function<testnet::ServerIdentity(PinnerTrust::PKI&)> server;
    std::string host;
    std::function<std::vector<CertificatePtr>(PinnerTrust::PKI&)> pins;
    bool trusted;
    int verifyError; // expected OpenSSL error when rejected by evaluation
};

class PinnerCases : public PinnerTrust, public testing::WithParamInterface<PinCase> {};

TEST_P(PinnerCases, DecideByPinnedAnchorsHostAndValidity) {
    const PinCase& c = GetParam();
    // Builds the chain and the pinner from this case's PKI, then offers a server-trust challenge
    // for the case's host on port 443.
    auto trust = TrustFor(c.server(*pki_), c.host);
    auto pinner = PLRCertificatePinner::initWithCertificates(c.pins(*pki_));
    std::vector<std::pair<URLSessionAuthChallengeDisposition, URLCredentialPtr>> answers;
    // handleChallenge returns its decision and must also report it exactly once through the
    // completion.
    const bool trusted = pinner->handleChallenge(
        URLAuthenticationChallenge(
            ProtectionSpace(c.host, 443, "https", kAuthenticationMethodServerTrust, trust)),
        nullptr, [&](URLSessionAuthChallengeDisposition d, URLCredentialPtr credential) {
            answers.emplace_back(d, std::move(credential));
        });
    EXPECT_EQ(trusted, c.trusted);
    ASSERT_EQ(answers.size(), 1u);
    if (c.trusted) {
        EXPECT_EQ(answers[0].first, URLSessionAuthChallengeDisposition::UseCredential);
        ASSERT_TRUE(answers[0].second);
        // The credential wraps the very trust object that was evaluated.
        EXPECT_EQ(answers[0].second->serverTrust(), trust);
    } else {
        EXPECT_EQ(answers[0].first,
                  URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge);
        EXPECT_FALSE(answers[0].second);
        // A rejection leaves OpenSSL's verify error on the trust, which must match the case.
        EXPECT_EQ(trust->lastVerifyError(), c.verifyError);
    }
}

using PKI = PinnerTrust::PKI;

INSTANTIATE_TEST_SUITE_P(
    Pinning, PinnerCases,
    testing::Values(
        PinCase{"LeafOfPinnedRoot", [](PKI& p) { return p.pinned.issueServer(); }, "127.0.0.1",
                [](PKI& p) { return std::vector{Wrap(p.pinned.certificate())}; }, true, 0},
        PinCase{"ThroughIntermediateByName",
                [](PKI& p) { return p.pinned.issueIntermediate("Intermediate").issueServer(); },
                "localhost",
                [](PKI& p) {
                    // The unrelated root comes first in the list, showing that any one matching
                    // pin is enough. The chain goes through an intermediate, and the host is a DNS
                    // name.
                    return std::vector{Wrap(p.other.certificate()), Wrap(p.pinned.certificate())};
                },
                true, 0},
        PinCase{"OtherRoot", [](PKI& p) { return p.other.issueServer(); }, "127.0.0.1",
                [](PKI& p) { return std::vector{Wrap(p.pinned.certificate())}; }, false,
                X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
        PinCase{"BuiltinPinsRejectTestRoot", [](PKI& p) { return p.pinned.issueServer(); },
                "127.0.0.1", [](PKI&) { return PLRBuiltinCertificates(); }, false,
                X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
        PinCase{"HostMismatch", [](PKI& p) { return p.pinned.issueServer({"localhost"}); },
                "127.0.0.1", [](PKI& p) { return std::vector{Wrap(p.pinned.certificate())}; },
                false, X509_V_ERR_IP_ADDRESS_MISMATCH},
        PinCase{"NameMismatch", [](PKI& p) { return p.pinned.issueServer({"localhost"}); },
                "other.test", [](PKI& p) { return std::vector{Wrap(p.pinned.certificate())}; },
                false, X509_V_ERR_HOSTNAME_MISMATCH},
        PinCase{"ExpiredLeaf",
                [](PKI& p) {
                    // The leaf expired a minute ago while its root is still valid.
                    return p.pinned.issueServer({"127.0.0.1"}, Validity{-7200, -60});
                },
                "127.0.0.1", [](PKI& p) { return std::vector{Wrap(p.pinned.certificate())}; },
                false, X509_V_ERR_CERT_HAS_EXPIRED},
        PinCase{"ExpiredPinnedRoot", [](PKI& p) { return p.expired.issueServer(); }, "127.0.0.1",
                [](PKI& p) { return std::vector{Wrap(p.expired.certificate())}; }, false,
                X509_V_ERR_CERT_HAS_EXPIRED}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(PinnerTrust, PinnedIntermediateIsEnoughAsAnAnchor) {
    // An intermediate under the unpinned root; pinning it alone lets the chain end there.
    const auto intermediate = pki_->other.issueIntermediate("Intermediate");
    auto trust = TrustFor(intermediate.issueServer(), "127.0.0.1");
    auto pinner = PLRCertificatePinner::initWithCertificates({Wrap(intermediate.certificate())});
    TrustResult result = TrustResult::Invalid;
    // A success status with an Unspecified result is what a passing evaluation looks like here.
    EXPECT_EQ(pinner->evaluateTrust(*trust, &result), kTrustStatusSuccess);
    EXPECT_EQ(result, TrustResult::Unspecified);
}

TEST_F(PinnerTrust, EmptyPinnerReportsInvalidWithoutEvaluating) {
    auto trust = TrustFor(pki_->pinned.issueServer(), "127.0.0.1");
    auto pinner = PLRCertificatePinner::initWithCertificates({});
    // The result starts at Proceed to show that the pinner overwrites it with Invalid while still
    // returning a success status.
    TrustResult result = TrustResult::Proceed;
    EXPECT_EQ(pinner->evaluateTrust(*trust, &result), kTrustStatusSuccess);
    EXPECT_EQ(result, TrustResult::Invalid);
    int calls = 0;
    // The challenge is then cancelled through exactly one completion call.
    EXPECT_FALSE(pinner->handleChallenge(
        URLAuthenticationChallenge(
            ProtectionSpace("127.0.0.1", 443, "https", kAuthenticationMethodServerTrust, trust)),
        nullptr, [&](URLSessionAuthChallengeDisposition d, URLCredentialPtr) {
            ++calls;
            EXPECT_EQ(d, URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge);
        }));
    EXPECT_EQ(calls, 1);
}

TEST_F(PinnerTrust, ChallengeWithoutServerTrustIsCancelled) {
    auto pinner = PLRCertificatePinner::initWithCertificates({Wrap(pki_->pinned.certificate())});
    int calls = 0;
    // A basic-auth challenge carries no server trust, so it is cancelled with no credential.
    EXPECT_FALSE(pinner->handleChallenge(
        URLAuthenticationChallenge(ProtectionSpace("127.0.0.1", 443, "https",
                                                   "NSURLAuthenticationMethodHTTPBasic", nullptr)),
        nullptr, [&](URLSessionAuthChallengeDisposition d, URLCredentialPtr credential) {
            ++calls;
            EXPECT_EQ(d, URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge);
            EXPECT_FALSE(credential);
        }));
    EXPECT_EQ(calls, 1);
}

// The default anchors come from SSL_CERT_FILE; pinning replaces them even for a root they trust.
TEST_F(PinnerTrust, PinningReplacesTheDefaultAnchors) {
    // mkstemp replaces the Xs and creates the file; the descriptor is closed at once because
    // writePEM writes by path.
    char path[] = "/tmp/mapsend-net-ca-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_TRUE(pki_->other.writePEM(path));
    // The old value is copied before setenv, which may invalidate the pointer getenv returned, so
    // that it can be put back at the end.
    const char* previous = std::getenv("SSL_CERT_FILE");
    const std::string saved = previous != nullptr ? previous : "";
    setenv("SSL_CERT_FILE", path, 1);
    const auto identity = pki_->other.issueServer();

    TrustResult result = TrustResult::Invalid;
    // Without a pinner, evaluation uses the default store loaded from SSL_CERT_FILE and succeeds.
    EXPECT_EQ(TrustFor(identity, "127.0.0.1")->evaluate(&result), kTrustStatusSuccess);
    EXPECT_EQ(result, TrustResult::Unspecified) << "the default store trusts the other root";

    auto pinned = TrustFor(identity, "127.0.0.1");
    auto pinner = PLRCertificatePinner::initWithCertificates({Wrap(pki_->pinned.certificate())});
    EXPECT_EQ(pinner->evaluateTrust(*pinned, &result), kTrustStatusSuccess);
    // With the pinner, only the pinned root is an anchor, so the same chain becomes a recoverable
    // failure. The pinner leaves the trust in anchors-only mode, which the next step turns off.
    EXPECT_EQ(result, TrustResult::RecoverableTrustFailure);

    // Anchors plus the defaults when the anchors are not exclusive.
    pinned->setAnchorCertificatesOnly(false);
    EXPECT_EQ(pinned->evaluate(&result), kTrustStatusSuccess);
    EXPECT_EQ(result, TrustResult::Unspecified);

    // Restores or removes the variable and deletes the temporary file so that later tests see the
    // original store.
    if (previous != nullptr) {
        setenv("SSL_CERT_FILE", saved.c_str(), 1);
    } else {
        unsetenv("SSL_CERT_FILE");
    }
    unlink(path);
}

} // namespace
