#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace bmoor::webdav {

using Clock = std::chrono::steady_clock;

struct Lock {
    std::string token;  // "urn:uuid:…"
    std::string root;   // cleaned resource path
    bool shared = false;
    bool zeroDepth = false;
    std::string ownerXml;
    std::optional<std::chrono::seconds> timeout;  // none: infinite
    Clock::time_point expires;

    // Whether the lock's scope includes `path`.
    bool covers(const std::string& path) const;
};

struct LockRequest {
    std::string root;
    bool shared = false;
    bool zeroDepth = false;
    std::string ownerXml;
    std::optional<std::chrono::seconds> timeout;
};

// Write locks (exclusive and shared) and the short holds that keep two writes
// of one path apart. Made anew each time the upload server starts.
class LockTable {
public:
    // A write in progress on a path; released when destroyed.
    class Hold {
    public:
        Hold(LockTable& table, std::string path) : table_(&table), path_(std::move(path)) {}
        Hold(Hold&& other) noexcept : table_(std::exchange(other.table_, nullptr)), path_(std::move(other.path_)) {}
        Hold(const Hold&) = delete;
        ~Hold() {
            if (table_) table_->release(path_);
        }

    private:
        LockTable* table_;
        std::string path_;
    };

    // The new lock, or none when it conflicts with a lock or a write in progress.
    std::optional<Lock> create(const LockRequest& request, Clock::time_point now = Clock::now());
    std::optional<Lock> refresh(const std::string& token, std::optional<std::chrono::seconds> timeout,
                                Clock::time_point now = Clock::now());
    bool unlock(const std::string& token, Clock::time_point now = Clock::now());
    std::optional<Lock> find(const std::string& token, Clock::time_point now = Clock::now());

    // Locks whose scope includes `path`.
    std::vector<Lock> covering(const std::string& path, Clock::time_point now = Clock::now());
    // Locks rooted at `path` or below it.
    std::vector<Lock> within(const std::string& path, Clock::time_point now = Clock::now());

    // Marks a write on `path` in progress; none when another write holds it.
    std::optional<Hold> hold(const std::string& path);

private:
    void dropExpired(Clock::time_point now);
    void release(const std::string& path);

    std::mutex mu_;
    std::map<std::string, Lock> byToken_;
    std::set<std::string> held_;
};

// True when `path` is `root` or lies below it.
bool isWithin(const std::string& path, const std::string& root);

}  // namespace bmoor::webdav
