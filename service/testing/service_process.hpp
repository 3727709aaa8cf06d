#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bmoor::testing {

// The environment a test gives the real service: its own HOME, and D-Bus
// addresses where no bus listens, so it never reaches the machine's daemons.
std::vector<std::string> isolatedEnvironment(const std::filesystem::path& home,
                                             const std::vector<std::string>& extra = {});

// Runs a program with the given environment, standard error into a file.
// Kills it at the end of the test if it is still running.
class ChildProcess {
public:
    ChildProcess(std::vector<std::string> argv, std::vector<std::string> environment,
                 std::filesystem::path stderrPath);
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    void signal(int signal) const;
    // The exit status, or no value when it did not exit within the time.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// Waits until the file contains `text`; false after the time runs out.
bool waitForFileText(const std::filesystem::path& path, const std::string& text, std::chrono::milliseconds timeout);
std::string readText(const std::filesystem::path& path);

// Waits until the process has a handler installed for `signal`, so sending it is safe.
bool waitForSignalHandler(pid_t pid, int signal, std::chrono::milliseconds timeout);

// The exit status of a child that is not ours to own (an adopted orphan), or none after the time.
std::optional<int> waitForPid(pid_t pid, std::chrono::milliseconds timeout);

}  // namespace bmoor::testing
