/*
 * Wraps OpenSSL certificates and verifies a server's certificate chain for a host. Certificate
 * owns one reference to an X509, got either by parsing DER or by taking an extra reference on an
 * existing one, and releases it on destruction. ServerTrust keeps the chain, the host without URL
 * brackets and an optional shared default store. Its evaluate method builds a temporary store from
 * any anchors set earlier, falls back to the default store when allowed, and runs verifyAgainst,
 * which checks the TLS server purpose and the host name or IP. Stores created for one evaluation
 * are freed before evaluate returns.
 */
#include "network/Security.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace network {

namespace {

bool IsIPAddress(const std::string& host) {
    // 16 bytes holds an IPv6 address, the larger of the two forms; the parsed bytes themselves are
    // thrown away.
    unsigned char buffer[16];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// The bracketed form of an IPv6 literal as it appears in URLs.
std::string Unbracketed(const std::string& host) {
    // The size check keeps "[]" unchanged; "[::1]" becomes "::1", so it then parses as an IP
    // address.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        return host.substr(1, host.size() - 2);
    }
    return host;
}

// Returns a new store that the caller must free; load results are not checked, so a location that
// fails to load just leaves the store without those anchors.
X509_STORE* NewDefaultStore() {
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) {
        return nullptr;
    }
    const TrustStoreLocations locations = TrustStoreLocations::FromEnvironment();
    // Setting either variable replaces the system defaults entirely, and an unset one is passed as
    // null.
    if (!locations.caFile && !locations.caPath) {
        X509_STORE_set_default_paths(store);
    } else {
        X509_STORE_load_locations(store, locations.caFile ? locations.caFile->c_str() : nullptr,
                                  locations.caPath ? locations.caPath->c_str() : nullptr);
    }
    return store;
}

X509_STORE* NewAnchorStore(const std::vector<CertificatePtr>& anchors) {
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) {
        return nullptr;
    }
    // X509_STORE_add_cert takes its own reference, so freeing the store leaves the anchors'
    // certificates alive.
    for (const auto& anchor : anchors) {
        X509_STORE_add_cert(store, anchor->x509());
    }
    return store;
}

} // namespace

std::shared_ptr<const Certificate> Certificate::createWithDER(const std::uint8_t* bytes,
                                                              std::size_t length) {
    // d2i_X509 takes a long length, so larger inputs are refused before the cast.
    if (bytes == nullptr || length == 0 || length > static_cast<std::size_t>(LONG_MAX)) {
        return nullptr;
    }
    const unsigned char* cursor = bytes;
    // d2i_X509 moves cursor past the bytes it consumed, which is how trailing data is detected
    // below.
    X509* x509 = d2i_X509(nullptr, &cursor, static_cast<long>(length));
    if (x509 == nullptr) {
        return nullptr;
    }
    if (cursor != bytes + length) {
        // Trailing bytes: not exactly one certificate.
        X509_free(x509);
        return nullptr;
    }
    // The new Certificate owns the reference returned by d2i_X509 and frees it in its destructor.
    return std::shared_ptr<const Certificate>(new Certificate(x509));
}

std::shared_ptr<const Certificate> Certificate::withX509(X509* certificate) {
    // Taking an extra reference lets the caller keep and free its own reference independently of
    // this Certificate.
    if (certificate == nullptr || X509_up_ref(certificate) != 1) {
        return nullptr;
    }
    return std::shared_ptr<const Certificate>(new Certificate(certificate));
}

Certificate::~Certificate() {
    X509_free(x509_);
}

std::string Certificate::DER() const {
    unsigned char* buffer = nullptr;
    // With a null buffer, i2d_X509 allocates one, which must be released with OPENSSL_free after
    // copying.
    const int length = i2d_X509(x509_, &buffer);
    if (length <= 0) {
        return {};
    }
    std::string der(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
    OPENSSL_free(buffer);
    return der;
}

std::string Certificate::subjectCommonName() const {
    char name[256] = {0};
    const int length =
        X509_NAME_get_text_by_NID(X509_get_subject_name(x509_), NID_commonName, name, sizeof name);
    // A subject without a common name gives -1, and so an empty string.
    return length > 0 ? std::string(name, static_cast<std::size_t>(length)) : std::string();
}

TrustStoreLocations TrustStoreLocations::FromEnvironment() {
    TrustStoreLocations locations;
    // An empty variable counts as unset.
    if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
        locations.caFile = file;
    }
    if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0') {
        locations.caPath = dir;
    }
    return locations;
}

ServerTrust::ServerTrust(std::vector<CertificatePtr> chain, std::string host,
                         X509_STORE* defaultStore)
    : chain_(std::move(chain)), host_(Unbracketed(host)) {
    // The store is shared, so this object takes its own reference. If that fails, defaultStore_
    // stays null and evaluate builds a fresh default store instead.
    if (defaultStore != nullptr && X509_STORE_up_ref(defaultStore) == 1) {
        defaultStore_ = defaultStore;
    }
}

ServerTrust::~ServerTrust() {
    // X509_STORE_free ignores null, so a trust without a shared store needs no check.
    X509_STORE_free(defaultStore_);
}

std::int16_t ServerTrust::setAnchorCertificates(const std::vector<CertificatePtr>& anchors) {
    // Every anchor is checked before any state changes, so a null entry leaves the earlier anchors
    // in place. An empty list is accepted; with anchorsOnly_ set, every evaluation then ends as a
    // recoverable failure.
    for (const auto& anchor : anchors) {
        if (!anchor) {
            return kTrustStatusParameterError;
        }
    }
    anchors_ = anchors;
    anchorsOnly_ = true;
    return kTrustStatusSuccess;
}

std::int16_t ServerTrust::setAnchorCertificatesOnly(bool anchorsOnly) {
    // Setting false lets evaluate fall back to the default store when the anchors fail to verify
    // the chain.
    anchorsOnly_ = anchorsOnly;
    return kTrustStatusSuccess;
}

int ServerTrust::verifyAgainst(X509_STORE* store, bool partialChain) {
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    int outcome = -1;
    if (untrusted != nullptr && context != nullptr) {
        // Certificates after the leaf go in as untrusted intermediates. The stack holds no
        // references, so freeing it below leaves the Certificates' X509s alive.
        for (std::size_t i = 1; i < chain_.size(); ++i) {
            sk_X509_push(untrusted, chain_[i]->x509());
        }
        if (X509_STORE_CTX_init(context, store, chain_[0]->x509(), untrusted) == 1) {
            X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context);
            X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
            if (partialChain) {
                // Every anchor counts as trusted, whether or not it is a self-signed root.
                X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
            }
            if (!host_.empty()) {
                if (IsIPAddress(host_)) {
                    X509_VERIFY_PARAM_set1_ip_asc(param, host_.c_str());
                } else {
                    X509_VERIFY_PARAM_set1_host(param, host_.c_str(), host_.size());
                }
            }
            // 1 means verified, and 0 means the chain failed, with lastVerifyError_ saying why. -1
            // remains when allocation or setup failed, and then lastVerifyError_ keeps its earlier
            // value.
            outcome = X509_verify_cert(context);
            lastVerifyError_ = X509_STORE_CTX_get_error(context);
        }
    }
    X509_STORE_CTX_free(context);
    sk_X509_free(untrusted);
    return outcome;
}

std::int16_t ServerTrust::evaluate(TrustResult* result) {
    *result = TrustResult::Invalid;
    if (chain_.empty() || !chain_[0]) {
        return kTrustStatusParameterError;
    }
    int outcome = -1;
    // Verifying with a partial chain lets an intermediate set as an anchor end the chain by
    // itself.
    if (anchors_) {
        X509_STORE* store = NewAnchorStore(*anchors_);
        outcome = store == nullptr ? -1 : verifyAgainst(store, true);
        X509_STORE_free(store);
    }
    // The fallback follows only a clean failure (0); with anchorsOnly_ false, an anchor-store
    // error of -1 is reported as it is.
    if ((!anchors_ || (!anchorsOnly_ && outcome == 0))) {
        X509_STORE* store = defaultStore_;
        if (store == nullptr) {
            store = NewDefaultStore();
        } else {
            // The extra reference balances the X509_STORE_free below, which then releases either
            // the fresh store or just this evaluation's reference to the shared one.
            X509_STORE_up_ref(store);
        }
        outcome = store == nullptr ? -1 : verifyAgainst(store, false);
        X509_STORE_free(store);
    }
    // A negative outcome means verification could not run, giving a fatal result and a non-zero
    // status; otherwise the status is 0, success maps to Unspecified and a failed chain to
    // RecoverableTrustFailure.
    if (outcome < 0) {
        *result = TrustResult::FatalTrustFailure;
        return kTrustStatusInternalError;
    }
    *result = outcome == 1 ? TrustResult::Unspecified : TrustResult::RecoverableTrustFailure;
    return kTrustStatusSuccess;
}

std::shared_ptr<const URLCredential>
URLCredential::credentialForTrust(std::shared_ptr<ServerTrust> trust) {
    return std::shared_ptr<const URLCredential>(new URLCredential(std::move(trust)));
}

} // namespace network
