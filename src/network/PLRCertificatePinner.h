#pragma once

#include "network/Security.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace network {

class URLSession;

// Decides server-trust challenges: a server is trusted only when its chain leads to one of the
// pinned certificates (which replace the default anchors), for the right host and within validity.
class PLRCertificatePinner {
public:
    // An empty array is accepted; such a pinner trusts no server.
    static std::shared_ptr<PLRCertificatePinner>
    initWithCertificates(std::vector<CertificatePtr> certificates);
    // A certificate from DER bytes, or null.
    static CertificatePtr createCertificationWithData(const std::uint8_t* bytes,
                                                      std::size_t length);

    const std::vector<CertificatePtr>& certificates() const { return certificates_; }

    // Returns the status (0 on success) and stores the evaluation's result.
    std::int16_t evaluateTrust(ServerTrust& trust, TrustResult* result) const;
    // Answers the challenge exactly once, synchronously; true when the server was trusted.
    bool handleChallenge(const URLAuthenticationChallenge& challenge,
                         const std::shared_ptr<URLSession>& session,
                         const ChallengeCompletionHandler& completionHandler) const;

    explicit PLRCertificatePinner(std::vector<CertificatePtr> certificates)
        : certificates_(std::move(certificates)) {}

private:
    const std::vector<CertificatePtr> certificates_;
};

} // namespace network
