#pragma once

#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace testnet {

using X509Ptr = std::shared_ptr<X509>;
using KeyPtr = std::shared_ptr<EVP_PKEY>;

// Offsets from now, in seconds, of a certificate's validity window.
struct Validity {
    long notBeforeOffset = -3600;
    long notAfterOffset = 7 * 24 * 3600;
};

std::string CertificatePEM(X509* certificate);
std::string CertificateDER(X509* certificate);

// What a TLS server presents: its certificate and key, and the intermediates sent after it.
struct ServerIdentity {
    X509Ptr certificate;
    KeyPtr key;
    std::vector<X509Ptr> chain;
};

// A certification authority made at test time (EC P-256 keys, SHA-256 signatures).
class TestCertificateAuthority {
public:
    static TestCertificateAuthority CreateRoot(const std::string& commonName,
                                               Validity validity = {});

    TestCertificateAuthority issueIntermediate(const std::string& commonName,
                                               Validity validity = {}) const;
    // A server certificate for the hosts (IP addresses and DNS names); the identity's chain holds
    // this authority's intermediates (not the root).
    ServerIdentity issueServer(const std::vector<std::string>& hosts = {"127.0.0.1", "localhost"},
                               Validity validity = {}) const;

    X509* certificate() const { return certificate_.get(); }
    const X509Ptr& certificatePtr() const { return certificate_; }
    std::string certificatePEM() const { return CertificatePEM(certificate_.get()); }
    std::string certificateDER() const { return CertificateDER(certificate_.get()); }
    // Writes this authority's certificate as a PEM bundle (for SSL_CERT_FILE).
    bool writePEM(const std::string& path) const;

private:
    TestCertificateAuthority(X509Ptr certificate, KeyPtr key, std::vector<X509Ptr> chain)
        : certificate_(std::move(certificate)), key_(std::move(key)), chain_(std::move(chain)) {}

    X509Ptr certificate_;
    KeyPtr key_;
    // Intermediates from this authority up to (not including) the root.
    std::vector<X509Ptr> chain_;
};

} // namespace testnet
