/*
 * Tests the conflict-avoiding file system: how alternative names are formed, how paths are cleaned
 * and kept inside the save folder, and how pending files are published. The fixture makes a fresh
 * save folder for each test. Its publish helper runs the full CreatePending, write and Publish
 * sequence and returns the name actually used.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "testing/service_process.hpp"
#include "testing/temp_dir.hpp"
#include "webdav/conflict_fs.hpp"

namespace bmoor::webdav {
namespace {

namespace fs = std::filesystem;
using bmoor::testing::readText;

struct NameCase {
    const char* path;
    int counter;
    const char* expected;
};

// Lets Google Test print each case as its path and counter in test output.
void PrintTo(const NameCase& c, std::ostream* out) { *out << c.path << " " << c.counter; }

class ConflictNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(ConflictNames, PutsTheCounterBeforeTheLastExtension) {
    EXPECT_EQ(ConflictName(GetParam().path, GetParam().counter), GetParam().expected);
}

// The counter goes before the last dot of the final segment only. A dot in a folder name is
// ignored, a leading dot counts as an extension, and a name that already ends in a counter gets a
// second one instead of a higher number.
INSTANTIATE_TEST_SUITE_P(Examples, ConflictNames,
                         ::testing::Values(NameCase{"/IMG_0001.JPG", 1, "/IMG_0001_1.JPG"},
                                           NameCase{"/archive.tar.gz", 2, "/archive.tar_2.gz"},
                                           NameCase{"/README", 1, "/README_1"}, NameCase{"/photo.", 1, "/photo_1."},
                                           NameCase{"/.hidden", 1, "/_1.hidden"},
                                           NameCase{"/Trip.2024/notes", 1, "/Trip.2024/notes_1"},
                                           NameCase{"/IMG_0001_1.JPG", 1, "/IMG_0001_1_1.JPG"},
                                           NameCase{"/a.b", 999, "/a_999.b"}));

TEST(CleanPath, NeverRisesAboveTheRoot) {
    // Each .. at the root is dropped, so the path is clamped to the root instead of failing.
    EXPECT_EQ(cleanPath("/a/../../../etc/passwd"), "/etc/passwd");
    EXPECT_EQ(cleanPath("a//b/./c/"), "/a/b/c");
    EXPECT_EQ(cleanPath(".."), "/");
    EXPECT_EQ(cleanPath(""), "/");
}

class ConflictFSTest : public ::testing::Test {
protected:
    fs::path base() const { return folder.path() / "save"; }
    void SetUp() override { fs::create_directories(base()); }
    std::string publish(const std::string& resource, const std::string& content) {
        auto pending = conflictFS.CreatePending(resource);
        EXPECT_TRUE(pending);
        EXPECT_TRUE((*pending)->write(content));
        auto name = conflictFS.Publish(**pending, resource);
        EXPECT_TRUE(name);
        return name.value_or("");
    }
    bmoor::testing::TempDir folder;
    ConflictFS conflictFS{base()};
};

TEST_F(ConflictFSTest, PathsStayInsideTheSaveFolder) {
    EXPECT_EQ(*conflictFS.localPath("/../../x"), base() / "x");
    EXPECT_EQ(*conflictFS.localPath("/"), base());
    // A path with an embedded NUL has no local path, and Stat reports it as not found.
    EXPECT_FALSE(conflictFS.localPath(std::string("/a\0b", 4)));
    EXPECT_EQ(conflictFS.Stat(std::string("/a\0b", 4)).error(), ENOENT);
}

TEST_F(ConflictFSTest, PublishTakesTheLowestFreeNameAndKeepsEveryContent) {
    EXPECT_EQ(publish("/IMG_0001.JPG", "one"), "/IMG_0001.JPG");
    EXPECT_EQ(publish("/IMG_0001.JPG", "two"), "/IMG_0001_1.JPG");
    // After "two" took _1, a foreign _3 appears: "three" still takes the free _2, and "four" skips
    // _3 and lands on _4, leaving the foreign file untouched.
    std::ofstream(base() / "IMG_0001_3.JPG") << "taken";
    EXPECT_EQ(publish("/IMG_0001.JPG", "three"), "/IMG_0001_2.JPG");
    EXPECT_EQ(publish("/IMG_0001.JPG", "four"), "/IMG_0001_4.JPG");
    EXPECT_EQ(readText(base() / "IMG_0001.JPG"), "one");
    EXPECT_EQ(readText(base() / "IMG_0001_2.JPG"), "three");
    EXPECT_EQ(readText(base() / "IMG_0001_3.JPG"), "taken");
}

TEST_F(ConflictFSTest, UnpublishedDataNeverAppears) {
    {
        auto pending = conflictFS.CreatePending("/cut.mov");
        ASSERT_TRUE(pending);
        ASSERT_TRUE((*pending)->write("partial"));
    }
    // Destroying a pending file without publishing it leaves nothing in the save folder.
    EXPECT_TRUE(fs::is_empty(base()));
}

TEST_F(ConflictFSTest, FailsWithoutReplacingWhenEveryNameIsTaken) {
    std::ofstream(base() / "x.jpg") << "original";
    // Every candidate name, from the plain one up to the highest counter, is occupied, so Publish
    // must fail with EEXIST and leave every file's content as it was.
    for (int counter = 1; counter <= maxConflictCounter; ++counter)
        std::ofstream(base() / ("x_" + std::to_string(counter) + ".jpg")) << counter;
    auto pending = conflictFS.CreatePending("/x.jpg");
    ASSERT_TRUE((*pending)->write("new"));
    auto name = conflictFS.Publish(**pending, "/x.jpg");
    ASSERT_FALSE(name);
    EXPECT_EQ(name.error(), EEXIST);
    EXPECT_EQ(readText(base() / "x.jpg"), "original");
    EXPECT_EQ(readText(base() / "x_999.jpg"), "999");
}

TEST_F(ConflictFSTest, ConcurrentUploadsOfOneNameNeverShareAFile) {
    constexpr int uploads = 16;
    std::vector<std::thread> writers;
    for (int i = 0; i < uploads; ++i) writers.emplace_back([this, i] { publish("/same.jpg", "upload " + std::to_string(i)); });
    for (auto& writer : writers) writer.join();
    std::set<std::string> contents;
    for (const auto& entry : fs::directory_iterator(base())) contents.insert(readText(entry.path()));
    // Sixteen distinct contents means no upload overwrote another's file.
    EXPECT_EQ(contents.size(), size_t(uploads));
}

TEST_F(ConflictFSTest, MissingParentIsNotFoundAndRootCannotBeRemovedOrRenamed) {
    EXPECT_EQ(conflictFS.CreatePending("/no/such/folder.jpg").error(), ENOENT);
    EXPECT_EQ(conflictFS.RemoveAll("/").error(), EINVAL);
    EXPECT_EQ(conflictFS.Rename("/", "/x").error(), EINVAL);
    // "/.." cleans to the root, so it is refused as a rename target too.
    EXPECT_EQ(conflictFS.Rename("/x", "/..").error(), EINVAL);
    EXPECT_TRUE(fs::exists(base()));
}

TEST_F(ConflictFSTest, OtherOperationsNeverRename) {
    std::ofstream(base() / "a.txt") << "a";
    // Mkdir and Rename use the exact name asked for, while CreateEmpty picks the next free name
    // the way Publish does.
    EXPECT_EQ(conflictFS.Mkdir("/a.txt", 0777).error(), EEXIST);
    ASSERT_TRUE(conflictFS.Rename("/a.txt", "/b.txt"));
    EXPECT_TRUE(fs::exists(base() / "b.txt"));
    EXPECT_EQ(conflictFS.CreateEmpty("/b.txt").value(), "/b_1.txt");
    ASSERT_TRUE(conflictFS.RemoveAll("/b.txt"));
    EXPECT_FALSE(fs::exists(base() / "b.txt"));
}

}  // namespace
}  // namespace bmoor::webdav
