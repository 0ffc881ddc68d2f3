/*
 * Decodes the embedded DER certificates into a function-local static vector, which the language
 * initializes exactly once, and hands back that same vector on every call.
 */
#include "network/PLRBuiltinCertificates.h"

#include "network/BuiltinCertificateData.h"
#include "platform/Assert.h"

namespace network {

const std::vector<CertificatePtr>& PLRBuiltinCertificates() {
    static const std::vector<CertificatePtr> certificates = [] {
        std::vector<CertificatePtr> built;
        for (const EmbeddedCertificate& embedded : BuiltinCertificateData()) {
            CertificatePtr certificate = Certificate::createWithDER(embedded.der, embedded.length);
            // Every embedded entry is required to decode.
            MAPSEND_ASSERT(certificate != nullptr);
            built.push_back(std::move(certificate));
        }
        return built;
    }();
    return certificates;
}

} // namespace network
