#pragma once

#include "network/Security.h"

#include <vector>

namespace network {

// The eight built-in anchor certificates, in their fixed order. Built once on the first call (also
// under concurrent first calls); every call returns the same array.
const std::vector<CertificatePtr>& PLRBuiltinCertificates();

} // namespace network
