#pragma once

#include <filesystem>

namespace bmoor::testing {

// A fresh folder under /tmp, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Points HOME at a fresh folder (and clears XDG_CONFIG_HOME) for the test's lifetime.
class TempHome {
public:
    TempHome();
    ~TempHome();
    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path configDir() const { return path() / ".config" / "Brightmooring Terminal"; }

private:
    TempDir dir_;
};

}  // namespace bmoor::testing
