/*
 * Generates upload tokens from OpenSSL's random source and keeps an in-memory map from token to
 * device ID behind a shared mutex: lookups take a shared lock and may run concurrently, while
 * adding and revoking take an exclusive lock. NewStore fills the map in configuration order, so a
 * later device with the same token replaces an earlier one.
 */
#include "auth/token_store.hpp"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <array>
#include <memory>
#include <mutex>

#include "common/hex.hpp"

namespace bmoor::auth {

Result<std::string> GenerateToken() {
    std::array<unsigned char, tokenBytes> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        char text[256];
        // ERR_get_error takes the oldest queued OpenSSL error; its text is truncated to fit 256
        // bytes.
        ERR_error_string_n(ERR_get_error(), text, sizeof text);
        return fail(std::string("random source: ") + text);
    }
    return lowerHex(bytes);
}

std::unique_ptr<Store> NewStore(const config::Config& config) {
    auto store = std::make_unique<Store>();
    for (const auto& device : config.Devices) store->AddDevice(device.ID, device.Token);
    return store;
}

bool Store::Validate(const std::string& token) const {
    std::shared_lock lock(mu_);
    return tokens_.contains(token);
}

std::optional<std::string> Store::DeviceID(const std::string& token) const {
    std::shared_lock lock(mu_);
    auto found = tokens_.find(token);
    if (found == tokens_.end()) return std::nullopt;
    return found->second;
}

void Store::AddDevice(const std::string& id, const std::string& token) {
    std::unique_lock lock(mu_);
    tokens_[token] = id;
}

void Store::RevokeDevice(const std::string& id) {
    std::unique_lock lock(mu_);
    // Scans the whole map, since it is keyed by token, and drops every token of the device.
    std::erase_if(tokens_, [&id](const auto& entry) { return entry.second == id; });
}

}  // namespace bmoor::auth
