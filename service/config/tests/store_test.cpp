/*
 * Exercises the configuration store against the real file system, each test with its own TempHome
 * whose configDir is where Dir points without XDG. The store is process-wide, so tests call Load
 * to bind it to the current home. The tests check the default file's exact text and modes, XDG
 * handling, and reading partial and malformed files without rewriting them. They also check saving
 * when the write fails, and that concurrent Update and ConfirmDevice calls lose no change.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "common/atomic_file.hpp"
#include "config/store.hpp"
#include "testing/service_process.hpp"
#include "testing/temp_dir.hpp"

namespace bmoor::config {
namespace {

namespace fs = std::filesystem;
using bmoor::testing::readText;

// When stat fails, info stays zeroed and the result is 0.
mode_t modeOf(const fs::path& path) {
    struct stat info{};
    ::stat(path.c_str(), &info);
    // Masks off the file type bits, keeping the permission, setuid, setgid and sticky bits.
    return info.st_mode & 07777;
}

class ConfigStore : public ::testing::Test {
protected:
    fs::path file() const { return home.configDir() / "config.json"; }
    void writeFile(const std::string& content) {
        fs::create_directories(home.configDir());
        ASSERT_TRUE(writeFileAtomically(file(), content, 0600));
    }
    bmoor::testing::TempHome home;
};

TEST_F(ConfigStore, FirstLoadCreatesFolderAndDefaultFile) {
    auto loaded = Load();
    ASSERT_TRUE(loaded) << loaded.error().text;
    std::string saveFolder = (home.path() / "Pictures" / "Brightmooring").string();
    // The exact text pins key order, two-space indentation and the empty device list written as
    // [].
    EXPECT_EQ(readText(file()), "{\n  \"saveFolder\": \"" + saveFolder +
                                    "\",\n  \"port\": 47652,\n  \"launchOnLogin\": false,\n"
                                    "  \"broadcastOnLAN\": true,\n  \"devices\": []\n}");
    EXPECT_EQ(modeOf(home.configDir()), 0700u);
    EXPECT_EQ(modeOf(file()), 0600u);
    EXPECT_EQ(loaded->SaveFolder, saveFolder);
    EXPECT_EQ(Get(), *loaded);
}

TEST_F(ConfigStore, XdgConfigHomeWinsWhenAbsolute) {
    bmoor::testing::TempDir xdg;
    ::setenv("XDG_CONFIG_HOME", xdg.path().c_str(), 1);
    EXPECT_EQ(*Dir(), xdg.path() / "Brightmooring Terminal");
    ::setenv("XDG_CONFIG_HOME", "relative/path", 1);
    // A relative XDG value falls back to the home-based folder.
    EXPECT_EQ(*Dir(), home.configDir());
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST_F(ConfigStore, PartialFileIsReadOverDefaultsAndNotRewritten) {
    writeFile(R"({"port": 50000, "BroadcastOnLAN": false})");
    auto loaded = Load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->Port, 50000);
    EXPECT_FALSE(loaded->BroadcastOnLAN);
    EXPECT_EQ(loaded->SaveFolder, (home.path() / "Pictures" / "Brightmooring").string());
    // Load leaves the partial file byte for byte; only the later Save writes the full form, with
    // keys in their written case.
    EXPECT_EQ(readText(file()), R"({"port": 50000, "BroadcastOnLAN": false})");

    ASSERT_TRUE(Save(*loaded));
    EXPECT_NE(readText(file()).find("\"broadcastOnLAN\": false"), std::string::npos);
}

TEST_F(ConfigStore, MalformedFilesFailAndStayUntouched) {
    // Empty input, an unclosed object, a string port, a fractional port and an array all fail.
    // Each file keeps its content, because Load writes only when no file exists.
    for (const char* content : {"", "{", R"({"port": "47652"})", R"({"port": 47652.0})", "[]"}) {
        writeFile(content);
        auto loaded = Load();
        EXPECT_FALSE(loaded) << content;
        EXPECT_EQ(readText(file()), content);
    }
}

TEST_F(ConfigStore, UnreadableFileFails) {
    // A folder at the file's path makes reading fail, so Load fails instead of writing defaults.
    fs::create_directories(file());  // a folder where the file should be
    EXPECT_FALSE(Load());
}

TEST_F(ConfigStore, ConfirmDeviceConfirmsTheFirstMatchAndSaves) {
    // Two devices share the ID "aa" so the test can show that only the first is confirmed.
    writeFile(R"({"devices": [{"id": "aa", "token": "t1"}, {"id": "aa", "token": "t2"}]})");
    ASSERT_TRUE(Load());
    EXPECT_FALSE(ConfirmDevice("bb"));
    // A miss returns false and writes nothing, so the file still lacks "confirmed" keys.
    EXPECT_EQ(readText(file()).find("\"confirmed\""), std::string::npos);

    EXPECT_TRUE(ConfirmDevice("aa"));
    auto devices = Get().Devices;
    EXPECT_TRUE(devices[0].Confirmed);
    EXPECT_FALSE(devices[1].Confirmed);
    EXPECT_NE(readText(file()).find("\"confirmed\": true"), std::string::npos);

    fs::remove(file());
    // ConfirmDevice saves whenever it finds the ID, even with nothing changed, which recreates the
    // removed file.
    EXPECT_TRUE(ConfirmDevice("aa"));  // already confirmed: written again all the same
    EXPECT_TRUE(fs::exists(file()));
}

TEST_F(ConfigStore, SaveKeepsFileModeAndReplacesMemoryEvenWhenTheWriteFails) {
    ASSERT_TRUE(Load());
    ::chmod(file().c_str(), 0640);
    Config changed = Get();
    changed.Port = 50001;
    ASSERT_TRUE(Save(changed));
    // Replacing the file keeps the mode it had, 0640, not the 0600 used for new files.
    EXPECT_EQ(modeOf(file()), 0640u);

    fs::remove(file());
    // A non-empty folder at the file's path cannot be replaced, so the write fails, yet memory
    // already holds port 50002.
    fs::create_directories(file() / "x");  // a folder in the file's place cannot be replaced
    changed.Port = 50002;
    EXPECT_FALSE(Save(changed));
    EXPECT_EQ(Get().Port, 50002);
    EXPECT_TRUE(fs::is_directory(file()));
}

TEST_F(ConfigStore, ConcurrentUpdatesAndConfirmationsAreNotLost) {
    // Eight threads each append one device while another confirms "first". Reloading from disk
    // must then show nine devices and the confirmation, so no write overwrote another's change.
    writeFile(R"({"devices": [{"id": "first", "token": "t"}]})");
    ASSERT_TRUE(Load());
    std::vector<std::thread> writers;
    for (int i = 0; i < 8; ++i) {
        writers.emplace_back([i] {
            ASSERT_TRUE(Update([i](Config& c) { c.Devices.push_back({std::to_string(i), "n", "t", false}); }));
        });
    }
    writers.emplace_back([] { ConfirmDevice("first"); });
    for (auto& writer : writers) writer.join();

    ASSERT_TRUE(Load());
    auto devices = Get().Devices;
    EXPECT_EQ(devices.size(), 9u);
    EXPECT_TRUE(devices[0].Confirmed);
}

}  // namespace
}  // namespace bmoor::config
