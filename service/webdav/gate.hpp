#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "auth/token_store.hpp"
#include "http/message.hpp"

namespace bmoor::webdav {

inline constexpr int maxFailures = 5;
inline constexpr std::chrono::seconds blockDuration{30};

// Five failed attempts in a row from one address block it for 30 seconds.
class rateLimiter {
public:
    using Clock = std::chrono::steady_clock;
    explicit rateLimiter(std::function<Clock::time_point()> now = Clock::now) : now_(std::move(now)) {}

    bool allow(const std::string& address);
    void recordFailure(const std::string& address);
    void recordSuccess(const std::string& address);

private:
    struct rlEntry {
        int failures = 0;
        Clock::time_point blockedUntil{};
    };
    std::function<Clock::time_point()> now_;
    std::mutex mu_;
    std::map<std::string, rlEntry> entries_;
};

// The remote host of the connection; forwarding headers are not consulted.
std::string clientIP(const http::Request& request);
// The password of a "Basic" Authorization header.
std::optional<std::string> extractToken(const http::Request& request);

// The gate every upload request passes: 429 for a blocked address, 401 with
// the Basic challenge for a missing or unknown token, nothing when accepted.
std::optional<http::Response> authenticate(const http::Request& request, rateLimiter& limiter, const auth::Store& tokens);

}  // namespace bmoor::webdav
