#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/atomic_file.hpp"
#include "tlscert/certificate_builder.hpp"
#include "tlscert/tlscert.hpp"
#include "testing/service_process.hpp"
#include "testing/temp_dir.hpp"

namespace bmoor::tlscert {
namespace {

namespace fs = std::filesystem;
using bmoor::testing::readText;

mode_t modeOf(const fs::path& path) {
    struct stat info{};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

X509Ptr firstCertificate(const std::string& pem) {
    BioPtr bio = memoryBioFrom(pem);
    return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

std::string sha256HexOfDer(X509* cert) {
    unsigned char* der = nullptr;
    int length = i2d_X509(cert, &der);
    unsigned char digest[32];
    unsigned int digestLength = 0;
    EVP_Digest(der, static_cast<size_t>(length), digest, &digestLength, EVP_sha256(), nullptr);
    OPENSSL_free(der);
    char hex[65];
    for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
}

std::string nameEntry(X509_NAME* name, int nid) {
    char text[256] = {};
    X509_NAME_get_text_by_NID(name, nid, text, sizeof text);
    return text;
}

// A certificate and key written by hand, as a user or another tool might leave them.
struct HandMadePair {
    std::string certPem;
    std::string keyPem;
};

HandMadePair handMade(KeyPtr key, bool pkcs8) {
    auto serial = randomSerial();
    auto cert = buildSelfSigned(key.get(), serial->get(), std::time(nullptr));
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (pkcs8)
        PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    else
        PEM_write_bio_PrivateKey_traditional(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    return {certificatePem(cert->get()), memoryBioContent(bio.get())};
}

class TlsIdentity : public ::testing::Test {
protected:
    fs::path dir() const { return folder.path() / "Brightmooring Terminal"; }
    fs::path certPath() const { return dir() / "cert.pem"; }
    fs::path keyPath() const { return dir() / "key.pem"; }
    void install(const HandMadePair& pair) {
        fs::create_directories(dir());
        ASSERT_TRUE(writeFileAtomically(certPath(), pair.certPem, 0644));
        ASSERT_TRUE(writeFileAtomically(keyPath(), pair.keyPem, 0600));
    }
    bmoor::testing::TempDir folder;
};

TEST_F(TlsIdentity, FirstLoadCreatesFilesWithModesAndPinnableFingerprint) {
    auto bundle = Load(dir());
    ASSERT_TRUE(bundle) << bundle.error().text;
    EXPECT_EQ(modeOf(dir()), 0700u);
    EXPECT_EQ(modeOf(certPath()), 0644u);
    EXPECT_EQ(modeOf(keyPath()), 0600u);
    EXPECT_TRUE(readText(keyPath()).starts_with("-----BEGIN EC PRIVATE KEY-----\n"));
    auto cert = firstCertificate(readText(certPath()));
    ASSERT_TRUE(cert);
    EXPECT_EQ(bundle->Fingerprint, sha256HexOfDer(cert.get()));
    ASSERT_TRUE(bundle->TLSConfig);
}

TEST_F(TlsIdentity, CreatedCertificateHasTheRequiredProperties) {
    std::time_t before = std::time(nullptr);
    ASSERT_TRUE(Load(dir()));
    auto cert = firstCertificate(readText(certPath()));
    X509* x = cert.get();

    EXPECT_EQ(X509_get_version(x), X509_VERSION_3);
    EXPECT_LE(BN_num_bits(ASN1_INTEGER_to_BN(X509_get0_serialNumber(x), nullptr)), 128);
    EXPECT_EQ(nameEntry(X509_get_subject_name(x), NID_organizationName), "Brightmooring Terminal");
    EXPECT_EQ(nameEntry(X509_get_subject_name(x), NID_commonName), "Brightmooring Terminal");
    EXPECT_EQ(X509_NAME_entry_count(X509_get_subject_name(x)), 2);
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(x), X509_get_issuer_name(x)), 0);

    int days = 0, seconds = 0;
    ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(x), X509_get0_notAfter(x)), 1);
    EXPECT_EQ(days, 3650);
    EXPECT_EQ(seconds, 60);
    EXPECT_GE(ASN1_TIME_cmp_time_t(X509_get0_notBefore(x), before - 60), 0);
    EXPECT_LE(ASN1_TIME_cmp_time_t(X509_get0_notBefore(x), std::time(nullptr) - 60), 0);

    EXPECT_EQ(X509_get_key_usage(x), uint32_t(KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT));
    EXPECT_EQ(X509_get_extended_key_usage(x), uint32_t(XKU_SSL_SERVER));
    EXPECT_EQ(X509_check_ca(x), 0);
    EXPECT_EQ(X509_get_ext_by_NID(x, NID_subject_alt_name, -1), -1);
    EXPECT_EQ(X509_get_signature_nid(x), NID_ecdsa_with_SHA256);

    KeyPtr key(X509_get_pubkey(x));
    char curve[64] = {};
    EVP_PKEY_get_group_name(key.get(), curve, sizeof curve, nullptr);
    EXPECT_STREQ(curve, "prime256v1");
}

TEST_F(TlsIdentity, SecondLoadWritesNothingAndKeepsTheFingerprint) {
    auto first = Load(dir());
    ASSERT_TRUE(first);
    std::string cert = readText(certPath()), key = readText(keyPath());
    auto mtime = fs::last_write_time(certPath());
    auto second = Load(dir());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->Fingerprint, first->Fingerprint);
    EXPECT_EQ(readText(certPath()), cert);
    EXPECT_EQ(readText(keyPath()), key);
    EXPECT_EQ(fs::last_write_time(certPath()), mtime);
}

TEST_F(TlsIdentity, MissingKeyMakesANewIdentity) {
    auto first = Load(dir());
    fs::remove(keyPath());
    auto second = Load(dir());
    ASSERT_TRUE(second);
    EXPECT_NE(second->Fingerprint, first->Fingerprint);
    EXPECT_TRUE(fs::exists(keyPath()));
}

TEST_F(TlsIdentity, DamagedOrMismatchedFilesFailAndStayUntouched) {
    ASSERT_TRUE(Load(dir()));
    std::string goodCert = readText(certPath());
    std::string otherKey = handMade(*generateP256Key(), false).keyPem;
    struct Case {
        std::string cert, key;
    } cases[] = {
        {"not a certificate", readText(keyPath())},
        {"-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", readText(keyPath())},
        {goodCert, otherKey},
        {goodCert, "garbage"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(writeFileAtomically(certPath(), c.cert, 0644));
        ASSERT_TRUE(writeFileAtomically(keyPath(), c.key, 0600));
        auto loaded = Load(dir());
        ASSERT_FALSE(loaded);
        EXPECT_TRUE(loaded.error().text.starts_with("tlscert: load key pair: ")) << loaded.error().text;
        EXPECT_EQ(readText(certPath()), c.cert);
        EXPECT_EQ(readText(keyPath()), c.key);
    }
}

TEST_F(TlsIdentity, AcceptsHandMadeKeysInEveryStandardForm) {
    KeyPtr rsa(EVP_RSA_gen(2048));
    HandMadePair pairs[] = {handMade(*generateP256Key(), true), handMade(std::move(rsa), false)};
    for (const auto& pair : pairs) {
        install(pair);
        auto loaded = Load(dir());
        ASSERT_TRUE(loaded) << loaded.error().text;
        EXPECT_EQ(loaded->Fingerprint, sha256HexOfDer(firstCertificate(pair.certPem).get()));
    }
}

TEST_F(TlsIdentity, ChainFingerprintIsThatOfTheFirstCertificate) {
    HandMadePair leaf = handMade(*generateP256Key(), false);
    HandMadePair other = handMade(*generateP256Key(), false);
    install({leaf.certPem + other.certPem, leaf.keyPem});
    auto loaded = Load(dir());
    ASSERT_TRUE(loaded) << loaded.error().text;
    EXPECT_EQ(loaded->Fingerprint, sha256HexOfDer(firstCertificate(leaf.certPem).get()));
}

TEST_F(TlsIdentity, UnwritableFolderIsReportedAsCreateDir) {
    fs::create_directories(folder.path());
    ASSERT_TRUE(writeFileAtomically(folder.path() / "file", "x", 0600));
    auto loaded = Load(folder.path() / "file" / "sub");
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().text.starts_with("tlscert: create dir: ")) << loaded.error().text;
}

}  // namespace
}  // namespace bmoor::tlscert
