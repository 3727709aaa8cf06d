#pragma once

#include <ctime>
#include <string>

#include "common/error.hpp"
#include "tlscert/openssl_handles.hpp"

namespace bmoor::tlscert {

Result<KeyPtr> generateP256Key();
Result<BignumPtr> randomSerial();

// The self-signed server certificate: subject O and CN "Brightmooring Terminal",
// valid from now-60 s to now+3650 days, server authentication only, no SAN.
Result<X509Ptr> buildSelfSigned(EVP_PKEY* key, const BIGNUM* serial, std::time_t now);

std::string certificatePem(X509* cert);
Result<std::string> sec1KeyPem(EVP_PKEY* key);

}  // namespace bmoor::tlscert
