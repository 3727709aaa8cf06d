#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace bmoor::qr {

// The address the default route would use: where phones on the LAN reach us.
Result<std::string> LocalIP();

// brightmooring://connect?host=…&port=…&token=…&fingerprint=…
std::string PairingURL(const std::string& host, std::int64_t port, const std::string& token,
                       const std::string& fingerprint);

// The pairing URL as a QR code (level M, smallest version, quiet zone 4) in a
// size × size two-colour PNG.
Result<std::vector<unsigned char>> PNG(const std::string& host, std::int64_t port, const std::string& token,
                                      const std::string& fingerprint, int size);

// The QR code of any text, for the pairing URL and for tests.
Result<std::vector<unsigned char>> encodePNG(const std::string& text, int size);

}  // namespace bmoor::qr
