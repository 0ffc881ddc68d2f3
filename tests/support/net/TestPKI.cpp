/*
 * Builds throwaway X.509 hierarchies for TLS tests: a root authority signs intermediates, and any
 * authority signs server certificates that name their hosts as IP or DNS alternative names.
 * MakeCertificate is the one builder. It sets a random serial, a validity window relative to now,
 * the names and the key-identifier, CA or server extensions, then signs with SHA-256. Every issue
 * step makes a fresh P-256 key, and failures in key generation, extensions or signing throw
 * std::runtime_error.
 */
#include "support/net/TestPKI.h"

#include <fstream>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <stdexcept>

namespace testnet {

namespace {

KeyPtr NewKey() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (key == nullptr) {
        throw std::runtime_error("EC key generation failed");
    }
    return KeyPtr(key, EVP_PKEY_free);
}

void SetRandomSerial(X509* certificate) {
    unsigned char bytes[16];
    RAND_bytes(bytes, sizeof bytes);
    // Clearing the top bit keeps the 128-bit serial positive, since ASN.1 integers are signed.
    bytes[0] &= 0x7f;
    BIGNUM* number = BN_bin2bn(bytes, sizeof bytes, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate));
    BN_free(number);
}

void AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The issuer certificate supplies the authority key identifier; for a self-signed certificate
    // it is the certificate itself.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (extension == nullptr) {
        throw std::runtime_error("bad certificate extension " + value);
    }
    // X509_add_ext stores a copy, so the local extension is freed right away.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// issuer == nullptr makes the certificate self-signed.
X509Ptr MakeCertificate(const std::string& commonName, EVP_PKEY* subjectKey, X509* issuer,
                        EVP_PKEY* issuerKey, Validity validity, bool isCA,
                        const std::string& subjectAltName) {
    X509Ptr certificate(X509_new(), X509_free);
    X509* x = certificate.get();
    X509_set_version(x, 2);
    SetRandomSerial(x);
    X509_gmtime_adj(X509_getm_notBefore(x), validity.notBeforeOffset);
    X509_gmtime_adj(X509_getm_notAfter(x), validity.notAfterOffset);
    X509_set_pubkey(x, subjectKey);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("mapsend tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    X509_set_issuer_name(x, issuer != nullptr ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer != nullptr ? issuer : x;
    AddExtension(x, signer, NID_subject_key_identifier, "hash");
    // keyid:always reads the signer's subject key identifier, which is why that extension is added
    // first; a self-signed certificate then finds its own.
    AddExtension(x, signer, NID_authority_key_identifier, "keyid:always");
    if (isCA) {
        AddExtension(x, signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(x, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(x, signer, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(x, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        AddExtension(x, signer, NID_ext_key_usage, "serverAuth");
        AddExtension(x, signer, NID_subject_alt_name, subjectAltName);
    }
    // Signed with the issuer's key, or with the subject's own key when self-signed.
    if (X509_sign(x, issuerKey != nullptr ? issuerKey : subjectKey, EVP_sha256()) == 0) {
        throw std::runtime_error("certificate signing failed");
    }
    return certificate;
}

bool LooksLikeIPAddress(const std::string& host) {
    return host.find_first_not_of("0123456789.") == std::string::npos ||
           host.find(':') != std::string::npos;
}

} // namespace

std::string CertificatePEM(X509* certificate) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, certificate);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    return pem;
}

std::string CertificateDER(X509* certificate) {
    unsigned char* buffer = nullptr;
    // With a null buffer pointer, i2d_X509 allocates the buffer, which is freed after copying.
    const int length = i2d_X509(certificate, &buffer);
    std::string der(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
    OPENSSL_free(buffer);
    return der;
}

TestCertificateAuthority TestCertificateAuthority::CreateRoot(const std::string& commonName,
                                                              Validity validity) {
    KeyPtr key = NewKey();
    X509Ptr certificate =
        MakeCertificate(commonName, key.get(), nullptr, nullptr, validity, true, std::string());
    return TestCertificateAuthority(std::move(certificate), std::move(key), {});
}

TestCertificateAuthority TestCertificateAuthority::issueIntermediate(const std::string& commonName,
                                                                     Validity validity) const {
    KeyPtr key = NewKey();
    X509Ptr certificate = MakeCertificate(commonName, key.get(), certificate_.get(), key_.get(),
                                          validity, true, std::string());
    // The chain is copied from the certificate before the move below; it lists the new
    // intermediate first, then this authority's chain, never the root.
    std::vector<X509Ptr> chain{certificate};
    chain.insert(chain.end(), chain_.begin(), chain_.end());
    return TestCertificateAuthority(std::move(certificate), std::move(key), std::move(chain));
}

ServerIdentity TestCertificateAuthority::issueServer(const std::vector<std::string>& hosts,
                                                     Validity validity) const {
    std::string altNames;
    for (const auto& host : hosts) {
        altNames += altNames.empty() ? "" : ",";
        altNames += (LooksLikeIPAddress(host) ? "IP:" : "DNS:") + host;
    }
    KeyPtr key = NewKey();
    X509Ptr certificate =
        MakeCertificate(hosts.empty() ? "server" : hosts.front(), key.get(), certificate_.get(),
                        key_.get(), validity, false, altNames);
    // A server issued by an intermediate gets that intermediate first in its chain; one issued by
    // a root gets an empty chain.
    return ServerIdentity{std::move(certificate), std::move(key), chain_};
}

bool TestCertificateAuthority::writePEM(const std::string& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << certificatePEM();
    // False if the file could not be opened or written.
    return static_cast<bool>(out);
}

} // namespace testnet
