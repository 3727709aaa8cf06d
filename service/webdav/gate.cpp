/*
 * Checks each upload request before it is handled. A per-address failure record decides whether
 * the client may try at all. The password half of a Basic Authorization header is then checked
 * against the token store, and the outcome is written back to that record. Success wipes the
 * record, repeated failures block the address, and a blocked address gets 429 without its header
 * being read.
 */
#include "webdav/gate.hpp"

#include <openssl/evp.h>

#include <memory>

namespace bmoor::webdav {

namespace {

// Standard base64 with padding (RFC 4648 section 4); none when malformed.
std::optional<std::string> decodeBase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    // Room for three bytes per four characters plus slack; it is trimmed below to what the decoder
    // actually wrote.
    std::string decoded(text.size() / 4 * 3 + 3, '\0');
    std::unique_ptr<EVP_ENCODE_CTX, decltype(&EVP_ENCODE_CTX_free)> context(EVP_ENCODE_CTX_new(), &EVP_ENCODE_CTX_free);
    EVP_DecodeInit(context.get());
    int written = 0, finalWritten = 0;
    auto* out = reinterpret_cast<unsigned char*>(decoded.data());
    if (EVP_DecodeUpdate(context.get(), out, &written, reinterpret_cast<const unsigned char*>(text.data()),
                         static_cast<int>(text.size())) < 0 ||
        EVP_DecodeFinal(context.get(), out + written, &finalWritten) != 1)
        return std::nullopt;
    decoded.resize(static_cast<size_t>(written + finalWritten));
    return decoded;
}

}  // namespace

bool rateLimiter::allow(const std::string& address) {
    std::lock_guard lock(mu_);
    auto found = entries_.find(address);
    // An address with no record, or whose block time has passed, is allowed; failures below the
    // limit never refuse on their own.
    return found == entries_.end() || now_() > found->second.blockedUntil;
}

void rateLimiter::recordFailure(const std::string& address) {
    std::lock_guard lock(mu_);
    rlEntry& entry = entries_[address];
    // Example: the fifth failure in a row sets the block and restarts the count at zero, so once
    // the block ends the address gets five fresh tries.
    if (++entry.failures >= maxFailures) {
        entry.blockedUntil = now_() + blockDuration;
        entry.failures = 0;
    }
}

void rateLimiter::recordSuccess(const std::string& address) {
    std::lock_guard lock(mu_);
    entries_.erase(address);
}

std::string clientIP(const http::Request& request) { return request.peerAddress; }

std::optional<std::string> extractToken(const http::Request& request) {
    std::string_view header = request.field("Authorization");
    if (header.size() < 6 || !header.starts_with("Basic ")) return std::nullopt;
    auto decoded = decodeBase64(header.substr(6));
    if (!decoded) return std::nullopt;
    size_t colon = decoded->find(':');
    if (colon == std::string::npos) return std::nullopt;
    // Everything after the first colon is the token, so the user name is ignored and may be empty,
    // while the token itself may contain colons.
    return decoded->substr(colon + 1);
}

std::optional<http::Response> authenticate(const http::Request& request, rateLimiter& limiter, const auth::Store& tokens) {
    std::string address = clientIP(request);
    if (!limiter.allow(address)) return http::textResponse(http::Status::too_many_requests, "Too Many Requests");
    if (auto token = extractToken(request); token && tokens.Validate(*token)) {
        limiter.recordSuccess(address);
        return std::nullopt;
    }
    limiter.recordFailure(address);
    auto refusal = http::textResponse(http::Status::unauthorized, "Unauthorized");
    refusal.set(http::Field::www_authenticate, "Basic realm=\"Brightmooring\"");
    return refusal;
}

}  // namespace bmoor::webdav
