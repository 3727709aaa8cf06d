/*
 * Tests atomic replacement and folder creation on a temporary folder: a new file gets exactly the
 * given mode and content, a replaced file keeps its mode, a failed replace leaves the folder
 * unchanged with no temporary file, createDirectories makes parents and leaves an existing
 * folder's mode alone, and readFileIfExists treats a missing path as no value but a folder as an
 * error.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/atomic_file.hpp"
#include "common/read_file.hpp"
#include "testing/service_process.hpp"
#include "testing/temp_dir.hpp"

namespace bmoor {
namespace {

namespace fs = std::filesystem;

// The stat result is unchecked; a missing path gives 0.
mode_t modeOf(const fs::path& path) {
    struct stat info{};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST(AtomicFile, NewFileGetsTheGivenModeAndContent) {
    testing::TempDir dir;
    auto path = dir.path() / "a.json";
    ASSERT_TRUE(writeFileAtomically(path, "hello", 0600));
    EXPECT_EQ(testing::readText(path), "hello");
    // Exactly 0600 despite any umask, because the mode is set with fchmod.
    EXPECT_EQ(modeOf(path), 0600u);
}

TEST(AtomicFile, ExistingFileKeepsItsMode) {
    testing::TempDir dir;
    auto path = dir.path() / "a.json";
    ASSERT_TRUE(writeFileAtomically(path, "old", 0600));
    ::chmod(path.c_str(), 0640);
    ASSERT_TRUE(writeFileAtomically(path, "new", 0600));
    EXPECT_EQ(testing::readText(path), "new");
    // The second write asked for 0600, but the existing 0640 is kept.
    EXPECT_EQ(modeOf(path), 0640u);
}

TEST(AtomicFile, FailedReplaceLeavesNoTemporaryFile) {
    testing::TempDir dir;
    auto path = dir.path() / "target";
    fs::create_directory(path);  // a folder cannot be replaced by a file
    fs::create_directory(path / "keep");
    // The rename fails, so the error must name the path, the folder's content must survive, and
    // only "target" may remain in the temporary folder.
    auto written = writeFileAtomically(path, "new", 0600);
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().text.find(path.string()), std::string::npos);
    EXPECT_TRUE(fs::is_directory(path / "keep"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(AtomicFile, CreateDirectoriesMakesParentsWithMode) {
    testing::TempDir dir;
    auto nested = dir.path() / "a" / "b";
    ASSERT_TRUE(createDirectories(nested, 0700));
    EXPECT_EQ(modeOf(dir.path() / "a"), 0700u);
    EXPECT_EQ(modeOf(nested), 0700u);
    ASSERT_TRUE(createDirectories(nested, 0755));
    // The second call with 0755 leaves the existing folder at 0700.
    EXPECT_EQ(modeOf(nested), 0700u);
}

TEST(AtomicFile, CreateDirectoriesFailsOnAFileInTheWay) {
    testing::TempDir dir;
    ASSERT_TRUE(writeFileAtomically(dir.path() / "file", "x", 0600));
    // mkdir below a regular file fails with ENOTDIR.
    EXPECT_FALSE(createDirectories(dir.path() / "file" / "sub", 0700));
    EXPECT_FALSE(createDirectories("", 0700));
}

TEST(ReadFile, MissingFileIsNoValueAndFolderIsAnError) {
    testing::TempDir dir;
    auto missing = readFileIfExists(dir.path() / "nope" / "x");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->has_value());
    // Opening a folder read-only succeeds but reading it fails, which is an error, not a missing
    // file.
    EXPECT_FALSE(readFileIfExists(dir.path()));
}

}  // namespace
}  // namespace bmoor
