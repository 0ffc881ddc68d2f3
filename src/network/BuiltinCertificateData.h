#pragma once

#include <cstddef>
#include <vector>

namespace network {

struct EmbeddedCertificate {
    const unsigned char* der;
    std::size_t length;
};

// The DER bytes of the built-in anchor certificates, in their fixed order (generated at build time
// from src/network/certs).
const std::vector<EmbeddedCertificate>& BuiltinCertificateData();

} // namespace network
