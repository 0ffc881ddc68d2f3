/*
 * Decides server-trust challenges against a fixed certificate set: evaluateTrust installs the
 * certificates as the only anchors and evaluates the trust, and handleChallenge turns that outcome
 * into a use-credential or cancel answer for the session.
 */
#include "network/PLRCertificatePinner.h"

namespace network {

std::shared_ptr<PLRCertificatePinner>
PLRCertificatePinner::initWithCertificates(std::vector<CertificatePtr> certificates) {
    return std::make_shared<PLRCertificatePinner>(std::move(certificates));
}

CertificatePtr PLRCertificatePinner::createCertificationWithData(const std::uint8_t* bytes,
                                                                 std::size_t length) {
    return Certificate::createWithDER(bytes, length);
}

std::int16_t PLRCertificatePinner::evaluateTrust(ServerTrust& trust, TrustResult* result) const {
    // With no pinned certificates no evaluation runs: the status is success but the result is
    // Invalid, which handleChallenge turns into a cancel.
    if (certificates_.empty()) {
        *result = TrustResult::Invalid;
        return kTrustStatusSuccess;
    }
    std::int16_t status = trust.setAnchorCertificates(certificates_);
    if (status != kTrustStatusSuccess) {
        *result = TrustResult::FatalTrustFailure;
        return status;
    }
    // Anchors-only stops the default system anchors from also counting, so only the pinned set can
    // vouch for the chain.
    status = trust.setAnchorCertificatesOnly(true);
    if (status != kTrustStatusSuccess) {
        *result = TrustResult::FatalTrustFailure;
        return status;
    }
    status = trust.evaluate(result);
    // A failed evaluation overwrites any result it left behind with Invalid.
    if (status != kTrustStatusSuccess) {
        *result = TrustResult::Invalid;
    }
    return status;
}

bool PLRCertificatePinner::handleChallenge(
    const URLAuthenticationChallenge& challenge, const std::shared_ptr<URLSession>& /*session*/,
    const ChallengeCompletionHandler& completionHandler) const {
    const std::shared_ptr<ServerTrust>& trust = challenge.protectionSpace().serverTrust();
    // A challenge without server trust is cancelled rather than passed on to default handling.
    if (!trust) {
        completionHandler(URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge,
                          nullptr);
        return false;
    }
    TrustResult result = TrustResult::Invalid;
    const std::int16_t status = evaluateTrust(*trust, &result);
    // Unspecified counts as trusted alongside Proceed; any other result, or a failing status,
    // cancels.
    if (status == kTrustStatusSuccess &&
        (result == TrustResult::Proceed || result == TrustResult::Unspecified)) {
        completionHandler(URLSessionAuthChallengeDisposition::UseCredential,
                          URLCredential::credentialForTrust(trust));
        return true;
    }
    completionHandler(URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge, nullptr);
    return false;
}

} // namespace network
