#pragma once

#include <boost/asio/ssl/context.hpp>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "common/error.hpp"

namespace bmoor::tlscert {

// The service's TLS identity: a server context holding its one certificate and
// key (TLS 1.2 and 1.3, library defaults otherwise) and the fingerprint phones pin.
struct Bundle {
    std::shared_ptr<boost::asio::ssl::context> TLSConfig;
    std::string Fingerprint;
};

inline constexpr long certTTLSeconds = 3650L * 24 * 60 * 60;

// Loads cert.pem and key.pem from `dir`, or creates both when either is missing.
Result<Bundle> Load(const std::filesystem::path& dir);

Result<Bundle> loadFromDisk(const std::filesystem::path& certPath, const std::filesystem::path& keyPath);
Result<Bundle> generateAndSave(const std::filesystem::path& dir, const std::filesystem::path& certPath,
                               const std::filesystem::path& keyPath);

// SHA-256 of a certificate's DER encoding as 64 lower-case hex digits.
std::string fingerprintFromDER(std::span<const unsigned char> der);

}  // namespace bmoor::tlscert
