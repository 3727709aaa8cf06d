/*
 * Keeps WebDAV write locks in a map keyed by token, plus a set of paths with writes in progress,
 * all guarded by one mutex. Each lock query first drops locks whose expiry has passed, so an
 * expired lock is never returned or treated as a conflict. A new lock is checked against every
 * live lock and every held path. Holds are taken through hold and handed back by the Hold
 * destructor.
 */
#include "webdav/lock_table.hpp"

#include <openssl/rand.h>

#include <cstdio>

namespace bmoor::webdav {

namespace {

std::string newLockToken() {
    unsigned char bytes[16];
    RAND_bytes(bytes, sizeof bytes);
    // Setting the version and variant bits turns the random bytes into a well-formed version 4
    // UUID; the finished 45-character token fits the buffer easily.
    bytes[6] = (bytes[6] & 0x0f) | 0x40;  // version 4
    bytes[8] = (bytes[8] & 0x3f) | 0x80;  // RFC 4122 variant
    char text[64];
    std::snprintf(text, sizeof text, "urn:uuid:%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9],
                  bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

Clock::time_point expiry(std::optional<std::chrono::seconds> timeout, Clock::time_point now) {
    // Without a timeout the lock never expires on its own; only unlock removes it.
    return timeout ? now + *timeout : Clock::time_point::max();
}

}  // namespace

bool isWithin(const std::string& path, const std::string& root) {
    if (path == root || root == "/") return true;
    // The separator check keeps siblings apart: "/photos2" is not within "/photos", but
    // "/photos/a" is.
    return path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/';
}

// A depth-0 lock covers only its root; any other lock covers the whole subtree.
bool Lock::covers(const std::string& path) const { return path == root || (!zeroDepth && isWithin(path, root)); }

void LockTable::dropExpired(Clock::time_point now) {
    std::erase_if(byToken_, [now](const auto& entry) { return entry.second.expires <= now; });
}

std::optional<Lock> LockTable::create(const LockRequest& request, Clock::time_point now) {
    std::lock_guard lock(mu_);
    dropExpired(now);
    Lock wanted{.token = newLockToken(),
                .root = request.root,
                .shared = request.shared,
                .zeroDepth = request.zeroDepth,
                .ownerXml = request.ownerXml,
                .timeout = request.timeout,
                .expires = expiry(request.timeout, now)};
    for (const auto& [token, existing] : byToken_) {
        // Overlap is checked both ways, so a new lock on a parent conflicts with a lock on a child
        // and the reverse; only two shared locks may overlap.
        bool overlap = existing.covers(wanted.root) || wanted.covers(existing.root);
        if (overlap && !(existing.shared && wanted.shared)) return std::nullopt;
    }
    // No lock may be taken over a path whose write is in progress.
    for (const auto& path : held_)
        if (wanted.covers(path)) return std::nullopt;
    byToken_[wanted.token] = wanted;
    return wanted;
}

std::optional<Lock> LockTable::refresh(const std::string& token, std::optional<std::chrono::seconds> timeout,
                                       Clock::time_point now) {
    std::lock_guard lock(mu_);
    dropExpired(now);
    auto found = byToken_.find(token);
    if (found == byToken_.end()) return std::nullopt;
    found->second.timeout = timeout;
    // The new expiry counts from now, not from the old expiry.
    found->second.expires = expiry(timeout, now);
    return found->second;
}

bool LockTable::unlock(const std::string& token, Clock::time_point now) {
    std::lock_guard lock(mu_);
    dropExpired(now);
    return byToken_.erase(token) == 1;
}

std::optional<Lock> LockTable::find(const std::string& token, Clock::time_point now) {
    std::lock_guard lock(mu_);
    dropExpired(now);
    auto found = byToken_.find(token);
    if (found == byToken_.end()) return std::nullopt;
    return found->second;
}

std::vector<Lock> LockTable::covering(const std::string& path, Clock::time_point now) {
    std::lock_guard lock(mu_);
    dropExpired(now);
    std::vector<Lock> found;
    for (const auto& [token, existing] : byToken_)
        if (existing.covers(path)) found.push_back(existing);
    return found;
}

std::vector<Lock> LockTable::within(const std::string& path, Clock::time_point now) {
    std::lock_guard lock(mu_);
    dropExpired(now);
    std::vector<Lock> found;
    for (const auto& [token, existing] : byToken_)
        if (isWithin(existing.root, path)) found.push_back(existing);
    return found;
}

std::optional<LockTable::Hold> LockTable::hold(const std::string& path) {
    std::lock_guard lock(mu_);
    // A second hold on the same path fails until the first Hold is destroyed; hold itself does not
    // look at locks.
    if (!held_.insert(path).second) return std::nullopt;
    return Hold(*this, path);
}

void LockTable::release(const std::string& path) {
    std::lock_guard lock(mu_);
    held_.erase(path);
}

}  // namespace bmoor::webdav
