#include "tlscert/key_pair.hpp"

#include <openssl/pem.h>

namespace bmoor::tlscert {

namespace {

bool endOfPemInput() {
    unsigned long code = ERR_peek_last_error();
    bool end = ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE;
    if (end) ERR_clear_error();
    return end;
}

Result<std::vector<X509Ptr>> parseCertificates(std::string_view certPem) {
    ERR_clear_error();
    BioPtr bio = memoryBioFrom(certPem);
    std::vector<X509Ptr> chain;
    for (;;) {
        X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        if (cert) {
            chain.push_back(std::move(cert));
            continue;
        }
        if (endOfPemInput()) break;
        return fail("parse certificate: " + takeOpenSslError("malformed certificate"));
    }
    if (chain.empty()) return fail("failed to find any PEM data in certificate input");
    return chain;
}

Result<KeyPtr> parsePrivateKey(std::string_view keyPem) {
    ERR_clear_error();
    BioPtr bio = memoryBioFrom(keyPem);
    KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (key) return key;
    if (endOfPemInput()) return fail("failed to find any PEM data in key input");
    return fail("parse private key: " + takeOpenSslError("malformed private key"));
}

}  // namespace

Result<KeyPair> parseKeyPair(std::string_view certPem, std::string_view keyPem) {
    auto chain = parseCertificates(certPem);
    if (!chain) return std::unexpected(chain.error());
    auto key = parsePrivateKey(keyPem);
    if (!key) return std::unexpected(key.error());
    if (X509_check_private_key(chain->front().get(), key->get()) != 1) {
        ERR_clear_error();
        return fail("private key does not match public key");
    }
    return KeyPair{std::move(*chain), std::move(*key)};
}

}  // namespace bmoor::tlscert
