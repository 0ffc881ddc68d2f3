#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// OpenSSL handles stay opaque to users of this header.
typedef struct x509_st X509;
typedef struct x509_store_st X509_STORE;

namespace network {

// An immutable X.509 certificate.
class Certificate {
public:
    // Null when the bytes are not one DER-encoded certificate.
    static std::shared_ptr<const Certificate> createWithDER(const std::uint8_t* bytes,
                                                            std::size_t length);
    // Shares the given certificate (takes a reference of its own).
    static std::shared_ptr<const Certificate> withX509(X509* certificate);

    ~Certificate();
    Certificate(const Certificate&) = delete;
    Certificate& operator=(const Certificate&) = delete;

    X509* x509() const { return x509_; }
    std::string DER() const;
    std::string subjectCommonName() const;

private:
    explicit Certificate(X509* owned) : x509_(owned) {}
    X509* x509_;
};

using CertificatePtr = std::shared_ptr<const Certificate>;

// Outcome of a trust evaluation, numbered as the platform numbers them.
enum class TrustResult : std::uint32_t {
    Invalid = 0,
    Proceed = 1,
    Deny = 3,
    Unspecified = 4,
    RecoverableTrustFailure = 5,
    FatalTrustFailure = 6,
    OtherError = 7,
};

inline constexpr std::int16_t kTrustStatusSuccess = 0;
inline constexpr std::int16_t kTrustStatusParameterError = -50;
inline constexpr std::int16_t kTrustStatusInternalError = -2070;

// Where the default trust anchors come from: the system store, or the given file/directory.
struct TrustStoreLocations {
    std::optional<std::string> caFile;
    std::optional<std::string> caPath;

    // SSL_CERT_FILE and SSL_CERT_DIR when set.
    static TrustStoreLocations FromEnvironment();
};

// A server's certificate chain with the policy to judge it by: a TLS server certificate for the
// host, valid now, leading to a trusted anchor. Anchors are the default store unless replaced.
class ServerTrust {
public:
    // chain[0] is the server's own certificate, the rest as the server sent them. A null
    // defaultStore means the system store (or TrustStoreLocations::FromEnvironment()).
    ServerTrust(std::vector<CertificatePtr> chain, std::string host,
                X509_STORE* defaultStore = nullptr);
    ~ServerTrust();
    ServerTrust(const ServerTrust&) = delete;
    ServerTrust& operator=(const ServerTrust&) = delete;

    const std::vector<CertificatePtr>& certificates() const { return chain_; }
    const std::string& host() const { return host_; }

    // Replacing the anchors makes them the only anchors until told otherwise.
    std::int16_t setAnchorCertificates(const std::vector<CertificatePtr>& anchors);
    std::int16_t setAnchorCertificatesOnly(bool anchorsOnly);

    // Status 0 with a result on a completed evaluation; a non-zero status when it could not run.
    std::int16_t evaluate(TrustResult* result);
    // The OpenSSL verification error (X509_V_*) of the last evaluation.
    int lastVerifyError() const { return lastVerifyError_; }

private:
    int verifyAgainst(X509_STORE* store, bool partialChain);

    std::vector<CertificatePtr> chain_;
    std::string host_;
    X509_STORE* defaultStore_ = nullptr;
    std::optional<std::vector<CertificatePtr>> anchors_;
    bool anchorsOnly_ = true;
    int lastVerifyError_ = 0;
};

inline constexpr const char* kAuthenticationMethodServerTrust =
    "NSURLAuthenticationMethodServerTrust";

class ProtectionSpace {
public:
    ProtectionSpace(std::string host, int port, std::string protocol,
                    std::string authenticationMethod, std::shared_ptr<ServerTrust> serverTrust)
        : host_(std::move(host)), port_(port), protocol_(std::move(protocol)),
          authenticationMethod_(std::move(authenticationMethod)),
          serverTrust_(std::move(serverTrust)) {}

    const std::string& host() const { return host_; }
    int port() const { return port_; }
    const std::string& protocol() const { return protocol_; }
    const std::string& authenticationMethod() const { return authenticationMethod_; }
    // Present for server-trust challenges only.
    const std::shared_ptr<ServerTrust>& serverTrust() const { return serverTrust_; }

private:
    std::string host_;
    int port_;
    std::string protocol_;
    std::string authenticationMethod_;
    std::shared_ptr<ServerTrust> serverTrust_;
};

class URLAuthenticationChallenge {
public:
    explicit URLAuthenticationChallenge(ProtectionSpace space)
        : protectionSpace_(std::move(space)) {}
    const ProtectionSpace& protectionSpace() const { return protectionSpace_; }

private:
    ProtectionSpace protectionSpace_;
};

class URLCredential {
public:
    static std::shared_ptr<const URLCredential>
    credentialForTrust(std::shared_ptr<ServerTrust> trust);
    const std::shared_ptr<ServerTrust>& serverTrust() const { return trust_; }

private:
    explicit URLCredential(std::shared_ptr<ServerTrust> trust) : trust_(std::move(trust)) {}
    std::shared_ptr<ServerTrust> trust_;
};

using URLCredentialPtr = std::shared_ptr<const URLCredential>;

enum class URLSessionAuthChallengeDisposition : int {
    UseCredential = 0,
    PerformDefaultHandling = 1,
    CancelAuthenticationChallenge = 2,
    RejectProtectionSpace = 3,
};

using ChallengeCompletionHandler = std::function<void(
    URLSessionAuthChallengeDisposition disposition, URLCredentialPtr credential)>;

} // namespace network
