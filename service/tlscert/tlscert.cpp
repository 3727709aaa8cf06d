#include "tlscert/tlscert.hpp"

#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <sys/stat.h>

#include <array>

#include "common/atomic_file.hpp"
#include "common/hex.hpp"
#include "common/read_file.hpp"
#include "tlscert/certificate_builder.hpp"
#include "tlscert/key_pair.hpp"

namespace bmoor::tlscert {

namespace {

namespace ssl = boost::asio::ssl;

bool fileExists(const std::filesystem::path& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0;
}

Result<std::string> readPem(const std::filesystem::path& path) {
    auto content = readFileIfExists(path);
    if (!content) return std::unexpected(content.error());
    if (!content->has_value()) return fail("open " + path.string() + ": no such file or directory");
    return std::move(**content);
}

Result<std::shared_ptr<ssl::context>> serverContext(const KeyPair& pair) {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
    SSL_CTX* native = context->native_handle();
    bool ready = SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) == 1 &&
                 SSL_CTX_use_certificate(native, pair.chain.front().get()) == 1 &&
                 SSL_CTX_use_PrivateKey(native, pair.key.get()) == 1;
    for (size_t i = 1; ready && i < pair.chain.size(); ++i)
        ready = SSL_CTX_add1_chain_cert(native, pair.chain[i].get()) == 1;
    if (!ready) return fail(takeOpenSslError("the TLS library refused the key pair"));
    return context;
}

Result<std::string> fingerprintFromCert(const KeyPair& pair) {
    if (pair.chain.empty()) return fail("tlscert: no certificate data in tls.Certificate");
    unsigned char* der = nullptr;
    int length = i2d_X509(pair.chain.front().get(), &der);
    if (length <= 0) return fail("tlscert: no certificate data in tls.Certificate");
    std::string fingerprint = fingerprintFromDER({der, static_cast<size_t>(length)});
    OPENSSL_free(der);
    return fingerprint;
}

Result<Bundle> bundleFromPem(std::string_view certPem, std::string_view keyPem, std::string_view step) {
    auto pair = parseKeyPair(certPem, keyPem);
    if (!pair) return failWrapped(step, pair.error());
    auto context = serverContext(*pair);
    if (!context) return failWrapped(step, context.error());
    auto fingerprint = fingerprintFromCert(*pair);
    if (!fingerprint) return std::unexpected(fingerprint.error());
    return Bundle{std::move(*context), std::move(*fingerprint)};
}

}  // namespace

std::string fingerprintFromDER(std::span<const unsigned char> der) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(der.data(), der.size(), digest.data());
    return lowerHex(digest);
}

Result<Bundle> Load(const std::filesystem::path& dir) {
    auto certPath = dir / "cert.pem";
    auto keyPath = dir / "key.pem";
    if (!fileExists(certPath) || !fileExists(keyPath)) return generateAndSave(dir, certPath, keyPath);
    return loadFromDisk(certPath, keyPath);
}

Result<Bundle> loadFromDisk(const std::filesystem::path& certPath, const std::filesystem::path& keyPath) {
    auto certPem = readPem(certPath);
    if (!certPem) return failWrapped("tlscert: load key pair", certPem.error());
    auto keyPem = readPem(keyPath);
    if (!keyPem) return failWrapped("tlscert: load key pair", keyPem.error());
    return bundleFromPem(*certPem, *keyPem, "tlscert: load key pair");
}

Result<Bundle> generateAndSave(const std::filesystem::path& dir, const std::filesystem::path& certPath,
                               const std::filesystem::path& keyPath) {
    auto key = generateP256Key();
    if (!key) return failWrapped("tlscert: generate key", key.error());
    auto serial = randomSerial();
    if (!serial) return failWrapped("tlscert: generate serial", serial.error());
    auto cert = buildSelfSigned(key->get(), serial->get(), std::time(nullptr));
    if (!cert) return failWrapped("tlscert: create certificate", cert.error());
    if (auto made = createDirectories(dir, 0700); !made) return failWrapped("tlscert: create dir", made.error());

    std::string certPem = certificatePem(cert->get());
    if (auto written = writeFileAtomically(certPath, certPem, 0644); !written)
        return failWrapped("tlscert: write cert", written.error());
    auto keyPem = sec1KeyPem(key->get());
    if (!keyPem) return failWrapped("tlscert: marshal key", keyPem.error());
    if (auto written = writeFileAtomically(keyPath, *keyPem, 0600); !written)
        return failWrapped("tlscert: write key", written.error());

    return bundleFromPem(certPem, *keyPem, "tlscert: parse generated pair");
}

}  // namespace bmoor::tlscert
