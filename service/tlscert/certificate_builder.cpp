/*
 * Builds the pieces of a self-signed TLS certificate with OpenSSL: a P-256 key, a 128-bit random
 * serial, the certificate signed by that same key, and PEM text for certificate and key. Callers
 * make the key and serial first and pass them to buildSelfSigned. Each failure, except in
 * certificatePem, returns an error built by takeOpenSslError.
 */
#include "tlscert/certificate_builder.hpp"

#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <array>

#include "tlscert/tlscert.hpp"

namespace bmoor::tlscert {

namespace {

constexpr const char* subjectName = "Brightmooring Terminal";

bool addExtension(X509* cert, int nid, const char* value) {
    X509V3_CTX context;
    // The certificate is both issuer and subject, since it signs itself; -1 appends the extension
    // at the end.
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    return extension && X509_add_ext(cert, extension.get(), -1) == 1;
}

bool setSubjectAndIssuer(X509* cert) {
    X509_NAME* name = X509_get_subject_name(cert);
    auto add = [name](const char* field) {
        return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                          reinterpret_cast<const unsigned char*>(subjectName), -1, -1, 0) == 1;
    };
    // The subject gets the same text as both O and CN, and the issuer is set to that name, which
    // makes the certificate self-issued.
    return add("O") && add("CN") && X509_set_issuer_name(cert, name) == 1;
}

}  // namespace

Result<KeyPtr> generateP256Key() {
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key) return fail(takeOpenSslError("EC key generation failed"));
    return key;
}

Result<BignumPtr> randomSerial() {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        return fail(takeOpenSslError("random source failed"));
    // BN_bin2bn reads the 16 bytes big-endian.
    BignumPtr serial(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
    if (!serial) return fail(takeOpenSslError("out of memory"));
    return serial;
}

Result<X509Ptr> buildSelfSigned(EVP_PKEY* key, const BIGNUM* serial, std::time_t now) {
    X509Ptr cert(X509_new());
    // notBefore is set 60 seconds back, so a peer whose clock runs slightly behind still accepts
    // the certificate. Signing must stay last, since the signature covers every field and
    // extension set before it; && stops at the first failing step.
    bool built = cert && X509_set_version(cert.get(), X509_VERSION_3) == 1 &&
                 BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get())) != nullptr &&
                 setSubjectAndIssuer(cert.get()) &&
                 ASN1_TIME_set(X509_getm_notBefore(cert.get()), now - 60) != nullptr &&
                 ASN1_TIME_set(X509_getm_notAfter(cert.get()), now + certTTLSeconds) != nullptr &&
                 X509_set_pubkey(cert.get(), key) == 1 &&
                 addExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
                 addExtension(cert.get(), NID_ext_key_usage, "serverAuth") &&
                 addExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") &&
                 X509_sign(cert.get(), key, EVP_sha256()) > 0;
    if (!built) return fail(takeOpenSslError("building the certificate failed"));
    return cert;
}

std::string certificatePem(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), cert);
    return memoryBioContent(bio.get());
}

Result<std::string> sec1KeyPem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    // The "traditional" form of an EC key is the SEC 1 structure, "EC PRIVATE KEY".
    if (PEM_write_bio_PrivateKey_traditional(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return fail(takeOpenSslError("encoding the key failed"));
    return memoryBioContent(bio.get());
}

}  // namespace bmoor::tlscert
