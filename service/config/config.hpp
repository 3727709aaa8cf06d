/*
 * Plain value types for the stored configuration, with one Device per paired device. Both compare
 * member by member through a defaulted operator==, which the tests use to check round trips.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bmoor::config {

inline constexpr int64_t DefaultPort = 47652;
inline constexpr int64_t DefaultSettingsPort = 47653;

struct Device {
    std::string ID;
    std::string Name;
    std::string Token;
    bool Confirmed = false;

    bool operator==(const Device&) const = default;
};

struct Config {
    std::string SaveFolder;
    int64_t Port = 0;
    bool LaunchOnLogin = false;
    bool BroadcastOnLAN = false;
    std::vector<Device> Devices;

    bool operator==(const Config&) const = default;
};

}  // namespace bmoor::config
