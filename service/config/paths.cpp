/*
 * Works out where configuration lives and what the default values are. Dir prefers an absolute
 * $XDG_CONFIG_HOME, and otherwise uses the home folder's .config. The home folder comes from
 * $HOME, falling back to the password database entry for the real user ID.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "config/store.hpp"

namespace bmoor::config {

namespace {

Result<std::filesystem::path> homeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::filesystem::path(home);
    // If the entry's strings do not fit in this storage, getpwuid_r fails and the home folder is
    // reported as unknown.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && *found->pw_dir != '\0')
        return std::filesystem::path(found->pw_dir);
    return fail("user home directory not known: $HOME is not set and the password database has no entry");
}

}  // namespace

Result<std::filesystem::path> Dir() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative value is ignored, so "relative/path" falls back to the home-based folder.
    if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg) / "Brightmooring Terminal";
    auto home = homeFolder();
    if (!home) return std::unexpected(home.error());
    return *home / ".config" / "Brightmooring Terminal";
}

std::string defaultSaveFolder() {
    auto home = homeFolder();
    // Without a home folder the save folder is ".", the working directory, instead of an error.
    if (!home) return ".";
    return (*home / "Pictures" / "Brightmooring").string();
}

Config defaults() {
    return Config{.SaveFolder = defaultSaveFolder(),
                  .Port = DefaultPort,
                  .LaunchOnLogin = false,
                  .BroadcastOnLAN = true,
                  .Devices = {}};
}

}  // namespace bmoor::config
