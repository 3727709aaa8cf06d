/*
 * Implements LOCK and UNLOCK over the handler's lock table. LOCK with a blank body refreshes the
 * lock named by the first state token in If and resets its timeout. With a lockinfo body it
 * creates a shared or exclusive write lock of depth 0 or infinity, and creates an empty file when
 * the path does not exist yet, dropping the lock again if that fails. Both answer with a
 * lockdiscovery document, and a new lock also returns its token in Lock-Token. UNLOCK releases the
 * Lock-Token lock only if it covers the request path.
 */
#include <cerrno>
#include <charconv>

#include "webdav/dav_handler.hpp"
#include "webdav/dav_responses.hpp"
#include "webdav/properties.hpp"

namespace bmoor::webdav {

namespace {

// Timeouts are capped here; larger or overflowing Second-N values are clamped, not refused.
constexpr std::int64_t maxTimeoutSeconds = 0xffffffffLL;

struct LockBody {
    bool shared = false;
    std::string ownerXml;
};

// "Infinite" or "Second-N", first usable entry wins; none (infinite) when absent.
std::expected<std::optional<std::chrono::seconds>, bool> parseTimeout(std::string_view header) {
    if (header.empty()) return std::optional<std::chrono::seconds>{};
    // Only the first comma-separated entry is examined, so "Second-600, Infinite" gives 600 s and
    // "Bogus, Infinite" is an error; an error (false) is answered 400.
    std::string_view first = header.substr(0, header.find(','));
    while (!first.empty() && first.front() == ' ') first.remove_prefix(1);
    while (!first.empty() && first.back() == ' ') first.remove_suffix(1);
    if (first == "Infinite") return std::optional<std::chrono::seconds>{};
    if (!first.starts_with("Second-")) return std::unexpected(false);
    std::int64_t seconds = 0;
    auto digits = first.substr(7);
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
    // Digits too large for int64 become the cap; a sign, stray text or an empty count are errors.
    if (error == std::errc::result_out_of_range) seconds = maxTimeoutSeconds;
    else if (error != std::errc() || end != digits.data() + digits.size() || seconds < 0) return std::unexpected(false);
    return std::optional<std::chrono::seconds>(std::min(seconds, maxTimeoutSeconds));
}

// Requires a DAV: lockinfo root with a lockscope and a locktype holding write. Shared wins when
// the scope names both, and a scope with neither is refused. The owner's children are
// re-serialised as XML so lockdiscovery can echo them.
std::optional<LockBody> parseLockInfo(const std::string& body) {
    auto root = parseXml(body);
    if (!root || !root->is(davNamespace, "lockinfo")) return std::nullopt;
    const XmlNode* scope = root->child(davNamespace, "lockscope");
    const XmlNode* type = root->child(davNamespace, "locktype");
    if (scope == nullptr || type == nullptr || type->child(davNamespace, "write") == nullptr) return std::nullopt;
    LockBody lock;
    if (scope->child(davNamespace, "shared") != nullptr)
        lock.shared = true;
    else if (scope->child(davNamespace, "exclusive") == nullptr)
        return std::nullopt;
    if (const XmlNode* owner = root->child(davNamespace, "owner"))
        for (const auto& child : owner->children) lock.ownerXml += serialiseXml(child);
    return lock;
}

// The lock to refresh is the first non-negated state token in If, skipping entity tags; an absent
// or unparsable header gives nullopt, answered 400.
std::optional<std::string> firstStateToken(std::string_view ifText) {
    auto header = parseIfHeader(ifText);
    if (!header) return std::nullopt;
    for (const auto& list : header->lists)
        for (const auto& condition : list.conditions)
            if (!condition.isEntityTag && !condition.negated) return condition.value;
    return std::nullopt;
}

http::StringResponse lockAnswer(unsigned status, const Lock& lock) {
    return xmlResponse(status, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:prop xmlns:D=\"DAV:\">" +
                                   lockDiscovery({lock}) + "</D:prop>");
}

}  // namespace

http::Response DavHandler::lock(const http::Request& request, const std::string& body) {
    std::string path = resourcePath(request);
    auto timeout = parseTimeout(request.field("Timeout"));
    if (!timeout) return statusResponse(400);

    // A body of only whitespace means a refresh of an existing lock rather than a new one.
    if (body.find_first_not_of(" \t\r\n") == std::string::npos) {  // a refresh
        auto token = firstStateToken(request.field("If"));
        if (!token) return statusResponse(400);
        auto existing = locks_.find(*token);
        // The token must name an existing lock whose scope covers the request path; otherwise, or
        // if refresh yields nothing, 412.
        if (!existing || !existing->covers(path)) return statusResponse(412);
        auto refreshed = locks_.refresh(*token, *timeout);
        if (!refreshed) return statusResponse(412);
        return lockAnswer(200, *refreshed);
    }

    auto wanted = parseLockInfo(body);
    std::string_view depth = request.field("Depth");
    // Depth 1 is refused for locks; a missing Depth counts as infinity, since zeroDepth is set
    // only for "0".
    if (!wanted || !(depth.empty() || depth == "0" || depth == "infinity")) return statusResponse(400);
    // With no write targets, checkLocks only evaluates the If conditions, so a false If gives 412
    // and a malformed one 400.
    if (request.hasField("If"))
        if (auto refused = checkLocks(request, {})) return statusResponse(*refused);

    // Existence is read before locking; it picks 200 or 201 and whether an empty file must be
    // made.
    bool exists = fs_.Stat(path).has_value();
    auto created = locks_.create({.root = path,
                                  .shared = wanted->shared,
                                  .zeroDepth = depth == "0",
                                  .ownerXml = wanted->ownerXml,
                                  .timeout = *timeout});
    // When the table refuses to create the lock, the answer is 423.
    if (!created) return statusResponse(423);
    if (!exists) {
        // Locking an unmapped path creates an empty file; if that fails the new lock is released
        // so none is left on nothing, with 409 for a missing parent and 500 otherwise.
        if (auto made = fs_.CreateEmpty(path); !made) {
            locks_.unlock(created->token);
            return statusResponse(made.error() == ENOENT || made.error() == ENOTDIR ? 409 : 500);
        }
    }
    auto response = lockAnswer(exists ? 200 : 201, *created);
    response.set("Lock-Token", "<" + created->token + ">");
    return response;
}

http::Response DavHandler::unlock(const http::Request& request) {
    std::string_view header = request.field("Lock-Token");
    // The header must be "<token>" with at least one character between the brackets.
    if (header.size() < 3 || header.front() != '<' || header.back() != '>') return statusResponse(400);
    std::string token(header.substr(1, header.size() - 2));
    auto existing = locks_.find(token);
    // An unknown token, or one whose lock does not cover the request path, is answered 409.
    if (!existing || !existing->covers(resourcePath(request))) return statusResponse(409);
    locks_.unlock(token);
    return statusResponse(204);
}

}  // namespace bmoor::webdav
