#pragma once

#include <functional>

#include "common/error.hpp"
#include "config/config.hpp"

namespace bmoor {

// A status item run by the service itself, for desktops where the tray app
// does not run. On Linux the tray app is the status item, so this does nothing.
struct TrayHooks {
    std::function<std::pair<bool, bool>()> status;  // running, transferring
    std::function<Result<>()> start;
    std::function<Result<>()> stop;
    std::function<config::Config()> getConfig;
    std::function<Result<>(const config::Config&)> saveConfig;
    std::function<void()> quit;
};

inline void StartTray(const TrayHooks&) {}

}  // namespace bmoor
