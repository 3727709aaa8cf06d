#pragma once

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "common/error.hpp"
#include "config/config.hpp"

namespace bmoor::auth {

inline constexpr size_t tokenBytes = 32;

// A new upload token: 32 random bytes as 64 lower-case hex digits.
Result<std::string> GenerateToken();

// The in-memory map from upload token to device ID, mirrored from the
// configuration's device list.
class Store {
public:
    Store() = default;

    bool Validate(const std::string& token) const;
    std::optional<std::string> DeviceID(const std::string& token) const;
    void AddDevice(const std::string& id, const std::string& token);
    void RevokeDevice(const std::string& id);

private:
    mutable std::shared_mutex mu_;
    std::unordered_map<std::string, std::string> tokens_;
};

// A registry holding every device of the configuration, confirmed or not.
std::unique_ptr<Store> NewStore(const config::Config& config);

}  // namespace bmoor::auth
