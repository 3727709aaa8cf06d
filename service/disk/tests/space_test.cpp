/*
 * Compares FreeBytes with a direct statvfs of a temporary folder, and checks the zero result for
 * missing and empty paths.
 */
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include "disk/space.hpp"
#include "testing/temp_dir.hpp"

namespace bmoor::disk {
namespace {

TEST(FreeBytes, IsAvailableBlocksTimesBlockSize) {
    bmoor::testing::TempDir folder;
    struct statvfs stats{};
    ASSERT_EQ(::statvfs(folder.path().c_str(), &stats), 0);
    auto expected = static_cast<std::int64_t>(stats.f_bavail * stats.f_frsize);
    // Other programs may write meanwhile; the value must be in the same range.
    EXPECT_NEAR(static_cast<double>(FreeBytes(folder.path())), static_cast<double>(expected), 64.0 * 1024 * 1024);
    // Available blocks never exceed free blocks, which include the reserved ones, so the result
    // stays under f_bfree times f_frsize plus the same tolerance.
    EXPECT_LE(FreeBytes(folder.path()), static_cast<std::int64_t>(stats.f_bfree * stats.f_frsize) + 64 * 1024 * 1024);
}

TEST(FreeBytes, IsZeroForAPathThatDoesNotExist) {
    bmoor::testing::TempDir folder;
    EXPECT_EQ(FreeBytes((folder.path() / "missing").string()), 0);
    EXPECT_EQ(FreeBytes(""), 0);
}

}  // namespace
}  // namespace bmoor::disk
