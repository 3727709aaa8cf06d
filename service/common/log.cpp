/*
 * Writes timestamped log lines to standard error: the prefix, message and newline are built into
 * one string before writing, partial writes and EINTR are retried, and any other error drops the
 * rest silently.
 */
#include "common/log.hpp"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

namespace bmoor {

namespace {

std::string localTimestamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    // The trailing space separates time from message; the 20-character result fits the 32-byte
    // buffer.
    std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S ", &local);
    return text;
}

}  // namespace

void logLine(std::string_view message) {
    std::string line = localTimestamp();
    line.append(message);
    line.push_back('\n');
    std::string_view rest = line;
    while (!rest.empty()) {
        ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        // A zero-byte write also stops the loop so it cannot spin forever.
        if (written <= 0) return;
        rest.remove_prefix(static_cast<size_t>(written));
    }
}

}  // namespace bmoor
