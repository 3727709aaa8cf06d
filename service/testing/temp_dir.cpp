/*
 * Makes per-test folders under /tmp with mkdtemp and removes them afterwards; TempHome points HOME
 * at one while it exists.
 */
#include "testing/temp_dir.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace bmoor::testing {

TempDir::TempDir() {
    std::string pattern = "/tmp/bmoor-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Restores owner permissions on the top folder first, so remove_all can enter it if a test
    // took them away; errors are ignored.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

TempHome::TempHome() {
    ::setenv("HOME", path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
}

TempHome::~TempHome() = default;

}  // namespace bmoor::testing
