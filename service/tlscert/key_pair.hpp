#pragma once

#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "tlscert/openssl_handles.hpp"

namespace bmoor::tlscert {

// A certificate chain (the first is ours) and the private key that belongs to it.
struct KeyPair {
    std::vector<X509Ptr> chain;
    KeyPtr key;
};

// Parses PEM texts the way the TLS loader does: every CERTIFICATE block of the
// certificate text, the first private key (EC, PKCS #8 or PKCS #1) of the key
// text, and the key must match the first certificate.
Result<KeyPair> parseKeyPair(std::string_view certPem, std::string_view keyPem);

}  // namespace bmoor::tlscert
