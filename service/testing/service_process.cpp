/*
 * Helpers for tests that run a real service process. isolatedEnvironment builds a minimal
 * environment, and ChildProcess spawns the program with it and reaps it. The polling functions
 * wait in 20 ms steps, up to a deadline, for an exit, a signal handler or text in a file.
 */
#include "testing/service_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace bmoor::testing {

namespace {

// The pointers point into strings, which must stay alive and unchanged until the spawn; the final
// nullptr ends the list as argv and envp require.
std::vector<char*> cStrings(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

std::vector<std::string> isolatedEnvironment(const std::filesystem::path& home, const std::vector<std::string>& extra) {
    // Nothing is inherited except TZ when it is set; extra entries come last.
    std::vector<std::string> environment = {
        "HOME=" + home.string(),
        "PATH=/usr/local/bin:/usr/bin:/bin",
        "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/system_bus_socket",
        "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/session_bus_socket",
    };
    if (const char* tz = std::getenv("TZ")) environment.push_back(std::string("TZ=") + tz);
    environment.insert(environment.end(), extra.begin(), extra.end());
    return environment;
}

ChildProcess::ChildProcess(std::vector<std::string> argv, std::vector<std::string> environment,
                           std::filesystem::path stderrPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin reads /dev/null and stderr truncates stderrPath; stdout stays the parent's.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    auto args = cStrings(argv);
    auto env = cStrings(environment);
    // posix_spawn does no PATH search, so argv[0] must be a path to the program.
    int failed = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw std::runtime_error("cannot start " + argv[0]);
}

ChildProcess::~ChildProcess() {
    // Kills and reaps only a child that was started and not yet reaped.
    if (reaped_ || pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

void ChildProcess::signal(int signal) const { ::kill(pid_, signal); }

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
    // Once reaped, later calls return no value.
    if (reaped_) return std::nullopt;
    auto status = waitForPid(pid_, timeout);
    reaped_ = status.has_value();
    return status;
}

std::optional<int> waitForPid(pid_t pid, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        // Gives the exit code for a normal exit, otherwise 128 plus the signal: SIGKILL (9) gives
        // 137.
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // done < 0 means pid cannot be waited for; done == 0 means it is still running.
        if (done < 0 || std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool waitForSignalHandler(pid_t pid, int signal, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    auto status = std::filesystem::path("/proc") / std::to_string(pid) / "status";
    while (std::chrono::steady_clock::now() < deadline) {
        // A missing status file reads as empty, so the loop keeps trying until the deadline.
        std::istringstream lines(readText(status));
        for (std::string line; std::getline(lines, line);) {
            if (!line.starts_with("SigCgt:")) continue;
            // SigCgt is a hex mask of caught signals with bit signal - 1 for each; SIGTERM (15) is
            // bit 14, 0x4000.
            unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
            if (caught & (1ULL << (signal - 1))) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool waitForFileText(const std::filesystem::path& path, const std::string& text, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (readText(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace bmoor::testing
