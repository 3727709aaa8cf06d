/*
 * End-to-end tests that run the service binary as a child process under an isolated home directory
 * and check its exit status, its log and the files it leaves in the config directory. Each test
 * waits until the service has installed its SIGTERM handler before signalling it, so the signal
 * cannot end the process through the default action. Cases cover a first start, a second start,
 * damaged files and the death of the parent process.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "common/atomic_file.hpp"
#include "testing/service_process.hpp"
#include "testing/temp_dir.hpp"

namespace bmoor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::readText;

// Matches the date-and-time prefix that starts each log line, trailing space included.
const std::string timestamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";

std::string fingerprintLine(const std::string& log) {
    std::smatch match;
    std::regex_search(log, match, std::regex("TLS cert ready \u2014 fingerprint: ([0-9a-f]{64})\n"));
    // Returns an empty string when no line matched; a fingerprint is 64 lowercase hex digits.
    return match.size() > 1 ? match[1].str() : "";
}

class ServiceLifecycle : public ::testing::Test {
protected:
    fs::path configDir() const { return home.path() / ".config" / "Brightmooring Terminal"; }
    fs::path logPath() const { return home.path() / "service.log"; }
    std::unique_ptr<ChildProcess> start() {
        return std::make_unique<ChildProcess>(std::vector<std::string>{BMOOR_TERMINAL_PATH},
                                              testing::isolatedEnvironment(home.path()), logPath());
    }
    // Starts the service and waits until a signal would reach its handler.
    std::unique_ptr<ChildProcess> startAndWaitUntilRunning() {
        auto service = start();
        // If the handler never appears, the log is printed to show why the service stopped or
        // hung.
        EXPECT_TRUE(testing::waitForSignalHandler(service->pid(), SIGTERM, 10s)) << readText(logPath());
        return service;
    }
    testing::TempDir home;
};

TEST_F(ServiceLifecycle, FirstStartCreatesItsFilesAndLogsConfigAndFingerprint) {
    auto service = startAndWaitUntilRunning();
    service->signal(SIGTERM);
    ASSERT_EQ(service->waitForExit(10s), 0);

    std::string log = readText(logPath());
    // Default save folder under the isolated home; the regex anchors the config line at the start
    // of the log, so it must be the first line logged.
    std::string saveFolder = (home.path() / "Pictures" / "Brightmooring").string();
    EXPECT_TRUE(std::regex_search(
        log, std::regex("^" + timestamp + "Config loaded \u2014 WebDAV port: 47652, save folder: " + saveFolder + "\n")))
        << log;
    // Without multiline mode, $ matches only the end of input, so the shutdown message must be the
    // last line.
    EXPECT_TRUE(std::regex_search(log, std::regex(timestamp + "shutting down\\.\\.\\.\n$"))) << log;
    EXPECT_TRUE(fs::exists(configDir() / "config.json"));
    // The config directory must be mode 0700 and the private key 0600.
    EXPECT_EQ(fs::status(configDir()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(configDir() / "key.pem").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fingerprintLine(log).empty()) << log;
}

TEST_F(ServiceLifecycle, SecondStartWritesNothingAndLogsTheSameFingerprint) {
    auto first = startAndWaitUntilRunning();
    // SIGINT here and SIGTERM for the second run, so both forwarded signals are exercised.
    first->signal(SIGINT);
    ASSERT_EQ(first->waitForExit(10s), 0);
    std::string firstFingerprint = fingerprintLine(readText(logPath()));
    // Write times taken after the first run; equal times after the second show that nothing was
    // rewritten.
    auto configTime = fs::last_write_time(configDir() / "config.json");
    auto certTime = fs::last_write_time(configDir() / "cert.pem");

    auto second = startAndWaitUntilRunning();
    second->signal(SIGTERM);
    ASSERT_EQ(second->waitForExit(10s), 0);
    EXPECT_EQ(fingerprintLine(readText(logPath())), firstFingerprint);
    EXPECT_EQ(fs::last_write_time(configDir() / "config.json"), configTime);
    EXPECT_EQ(fs::last_write_time(configDir() / "cert.pem"), certTime);
}

TEST_F(ServiceLifecycle, BadFilesAreFatalAndLeftUntouched) {
    struct Case {
        const char* file;
        const char* content;
        const char* fatalLine;
        // Expected line count of the log read after the failing start: a config error is the only
        // line, a certificate error follows the config line.
        long linesLogged;
    } cases[] = {
        {"config.json", R"({"port": "47652"})", "load config: ", 1},
        {"config.json", "", "load config: ", 1},
        {"cert.pem", "damaged", "load TLS cert: tlscert: load key pair: ", 2},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty config directory so that an earlier case's damage does
        // not carry over.
        fs::remove_all(configDir());
        auto setup = startAndWaitUntilRunning();  // creates a valid set of files
        setup->signal(SIGTERM);
        ASSERT_EQ(setup->waitForExit(10s), 0);
        // The damaged content replaces the valid file in one step, with mode 0600.
        ASSERT_TRUE(writeFileAtomically(configDir() / c.file, c.content, 0600));

        auto service = start();
        // Exit code 1 is what main returns when loading fails.
        EXPECT_EQ(service->waitForExit(10s), 1) << c.file;
        std::string log = readText(logPath());
        EXPECT_TRUE(std::regex_search(log, std::regex(timestamp + c.fatalLine + "[^\n]+\n$"))) << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), c.linesLogged) << log;
        // The damaged file must be unchanged after the failed start.
        EXPECT_EQ(readText(configDir() / c.file), c.content);
    }
}

// The service's parent is a shell that exits when told to; this test process
// adopts the orphaned service so it can read its exit status.
TEST_F(ServiceLifecycle, ExitsWhenItsParentGoesAway) {
    // Makes this process the subreaper, so the orphaned service is reparented here instead of to
    // init; its parent ID still changes, which is what the service watches for.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    fs::path pidFile = home.path() / "service.pid";
    fs::path releaseFile = home.path() / "release";
    // The shell starts the binary ($0) in the background, writes its PID to $1 and loops until $2
    // exists.
    std::string script = std::string("\"$0\" & echo $! > \"$1\"; while [ ! -e \"$2\" ]; do sleep 0.05; done");
    ChildProcess parent({"/bin/sh", "-c", script, BMOOR_TERMINAL_PATH, pidFile.string(), releaseFile.string()},
                        testing::isolatedEnvironment(home.path()), logPath());
    // The PID file is complete once its newline has been written.
    ASSERT_TRUE(testing::waitForFileText(pidFile, "\n", 10s));
    pid_t service = std::stoi(readText(pidFile));
    ASSERT_TRUE(testing::waitForSignalHandler(service, SIGTERM, 10s));

    { std::ofstream(releaseFile) << "go"; }
    // The shell exits once the release file appears; the service then has 5 s, more than its 2 s
    // tick, to notice and exit.
    ASSERT_EQ(parent.waitForExit(5s), 0);
    EXPECT_EQ(testing::waitForPid(service, 5s), 0);
    std::string log = readText(logPath());
    // The parent-exit line must come directly before the shutdown message, with nothing logged
    // after it.
    EXPECT_TRUE(std::regex_search(
        log, std::regex(timestamp + "parent process exited \u2014 shutting down\n" + timestamp + "shutting down\\.\\.\\.\n$")))
        << log;
}

}  // namespace
}  // namespace bmoor
