/*
 * Routes WebDAV requests to their method functions and holds the checks several of them share.
 * serve hands PUT its streamed body, reads any other body whole up to 1 MiB, and runs handle on
 * the blocking pool, which picks the method by name. checkLocks evaluates the If header against
 * entity tags and the lock table, gathers the lock tokens it names, then requires those tokens for
 * the locks on each write target. remove and mkcol run that check before touching the disk;
 * OPTIONS, DELETE and MKCOL are answered here as well.
 */
#include "webdav/dav_handler.hpp"

#include <cerrno>
#include <cstdio>

#include "http/offload.hpp"
#include "http/target.hpp"
#include "webdav/dav_responses.hpp"

namespace bmoor::webdav {

namespace {

// Bodies of methods other than PUT are XML documents of a few kilobytes.
constexpr size_t maxXmlBody = 1 << 20;

// A resource tag in an If header may be a full URL or a path; a target that parses is reduced to
// its cleaned path, otherwise the tag text is used unchanged.
std::string tagPath(const std::string& tag) {
    auto target = http::parseTarget(tag);
    return target ? cleanPath(target->path) : tag;
}

// Every exclusive lock in relevant must have its token submitted, while shared locks need only one
// of their tokens. Example: shared A and B with only B submitted passes; an unsubmitted exclusive
// C fails whatever else is given. An empty list always passes.
bool lockSatisfied(const std::vector<Lock>& relevant, const std::vector<std::string>& submitted) {
    auto isSubmitted = [&](const Lock& lock) { return std::ranges::find(submitted, lock.token) != submitted.end(); };
    bool anyShared = false, sharedSubmitted = false;
    for (const auto& lock : relevant) {
        if (!lock.shared && !isSubmitted(lock)) return false;
        if (lock.shared) {
            anyShared = true;
            sharedSubmitted = sharedSubmitted || isSubmitted(lock);
        }
    }
    return !anyShared || sharedSubmitted;
}

// For a cleaned absolute path: "/a/b" gives "/a" and "/a" gives "/".
std::string parentPath(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string resourcePath(const http::Request& request) { return cleanPath(request.path); }

std::string entityTagOf(const FileInfo& info) {
    // Quoted hex of the mtime followed directly by the hex size; 48 bytes hold two 16-digit
    // values, both quotes and the terminator.
    char text[48];
    std::snprintf(text, sizeof text, "\"%llx%llx\"", static_cast<unsigned long long>(info.modifiedNs),
                  static_cast<unsigned long long>(info.size));
    return text;
}

DavHandler::DavHandler(ConflictFS fs, boost::asio::thread_pool& blockingPool)
    : fs_(std::move(fs)), pool_(blockingPool) {}

boost::asio::awaitable<http::Response> DavHandler::serve(http::Request& request) {
    // PUT reads its own body as a stream, so it bypasses both the size cap and the buffered read.
    if (request.method() == "PUT") co_return co_await put(request);
    auto body = co_await http::readBody(*request.body, maxXmlBody);
    // Whenever readBody yields no body, the answer is 413.
    if (!body) co_return statusResponse(413);
    // The method functions touch the disk synchronously, so they run on the blocking pool; request
    // and body are captured by reference, which holds because this coroutine waits for the result.
    co_return co_await http::offload(pool_, [this, &request, &body] { return handle(request, *body); });
}

http::Response DavHandler::handle(const http::Request& request, const std::string& body) {
    std::string_view method = request.method();
    if (method == "OPTIONS") return options(request);
    // POST is answered exactly as a read, through get.
    if (method == "GET" || method == "HEAD" || method == "POST") return get(request);
    if (method == "DELETE") return remove(request);
    if (method == "MKCOL") return mkcol(request, body);
    if (method == "COPY") return copyOrMove(request, false);
    if (method == "MOVE") return copyOrMove(request, true);
    if (method == "LOCK") return lock(request, body);
    if (method == "UNLOCK") return unlock(request);
    if (method == "PROPFIND") return propfind(request, body);
    if (method == "PROPPATCH") return proppatch(request, body);
    // Any method not listed gets 400.
    return statusResponse(400);
}

// Only files have an entity tag; collections and missing paths give none, so a tag condition
// against them holds only when negated.
std::optional<std::string> DavHandler::entityTag(const std::string& resource) {
    auto info = fs_.Stat(resource);
    if (!info || info->isDir) return std::nullopt;
    return entityTagOf(*info);
}

// Tag conditions drop a W/ prefix and compare exactly; state-token conditions hold when the token
// names a lock covering resource. holds != negated inverts the result for Not conditions.
bool DavHandler::conditionHolds(const IfCondition& condition, const std::string& resource) {
    bool holds = false;
    if (condition.isEntityTag) {
        auto tag = entityTag(resource);
        std::string_view wanted = condition.value;
        if (wanted.starts_with("W/")) wanted.remove_prefix(2);
        holds = tag && *tag == wanted;
    } else {
        auto lock = locks_.find(condition.value);
        holds = lock && lock->covers(resource);
    }
    return holds != condition.negated;
}

std::optional<unsigned> DavHandler::checkLocks(const http::Request& request, std::initializer_list<WriteTarget> targets) {
    std::vector<std::string> submitted;
    // Lists in the If header are ORed and conditions inside a list are ANDed; if no list holds,
    // the request fails with 412 before any lock is checked.
    if (request.hasField("If")) {
        auto header = parseIfHeader(request.field("If"));
        if (!header) return 400;
        bool anyListHolds = false;
        for (const auto& list : header->lists) {
            std::string resource = list.resourceTag ? tagPath(*list.resourceTag) : resourcePath(request);
            bool holds = true;
            for (const auto& condition : list.conditions) {
                holds = holds && conditionHolds(condition, resource);
                // Every non-negated state token is collected even when its list fails or
                // evaluation has short-circuited, so a token named anywhere in the header counts
                // as submitted below.
                if (!condition.negated && !condition.isEntityTag) submitted.push_back(condition.value);
            }
            anyListHolds = anyListHolds || holds;
        }
        if (!anyListHolds) return 412;
    }
    for (const auto& target : targets) {
        // Locks covering the target, plus, for recursive targets such as DELETE, locks from within
        // the target, skipping those rooted at the target itself.
        std::vector<Lock> relevant = locks_.covering(target.path);
        if (target.includesDescendants)
            for (auto& lock : locks_.within(target.path))
                if (lock.root != target.path) relevant.push_back(std::move(lock));
        if (!lockSatisfied(relevant, submitted)) return 423;
        // Creating or removing a member changes its parent collection, so zero-depth locks on the
        // parent need a token too; "/" has no parent and skips this.
        if (target.changesMembership && target.path != "/") {
            std::vector<Lock> onCollection;
            for (auto& lock : locks_.covering(parentPath(target.path)))
                if (lock.zeroDepth) onCollection.push_back(std::move(lock));
            if (!lockSatisfied(onCollection, submitted)) return 423;
        }
    }
    return std::nullopt;
}

http::Response DavHandler::options(const http::Request& request) {
    auto info = fs_.Stat(resourcePath(request));
    // The Allow list follows what exists: an unmapped path can only be created or locked, a
    // collection has no GET, HEAD, POST or PUT, and a file has everything but MKCOL.
    const char* allow = "OPTIONS, LOCK, PUT, MKCOL";
    if (info && info->isDir)
        allow = "OPTIONS, LOCK, DELETE, PROPPATCH, COPY, MOVE, UNLOCK, PROPFIND";
    else if (info)
        allow = "OPTIONS, LOCK, GET, HEAD, POST, DELETE, PROPPATCH, COPY, MOVE, UNLOCK, PROPFIND, PUT";
    auto response = http::emptyResponse(200);
    response.set(http::Field::allow, allow);
    // Advertises WebDAV compliance classes 1 and 2, the second being locking.
    response.set("DAV", "1, 2");
    response.set("MS-Author-Via", "DAV");
    return response;
}

http::Response DavHandler::remove(const http::Request& request) {
    std::string path = resourcePath(request);
    // A delete removes a member from its collection and takes every descendant, so both lock rules
    // apply; locks are checked before existence.
    if (auto refused = checkLocks(request, {{path, true, true}})) return statusResponse(*refused);
    // A missing path is 404; any other stat error is 405.
    if (auto info = fs_.Stat(path); !info) return statusResponse(info.error() == ENOENT || info.error() == ENOTDIR ? 404 : 405);
    if (!fs_.RemoveAll(path)) return statusResponse(405);
    // Locks the table reports within the removed tree are released so their tokens do not outlive
    // it.
    for (const auto& lock : locks_.within(path)) locks_.unlock(lock.token);
    return statusResponse(204);
}

http::Response DavHandler::mkcol(const http::Request& request, const std::string& body) {
    std::string path = resourcePath(request);
    // MKCOL adds a member to the parent but has no descendants yet.
    if (auto refused = checkLocks(request, {{path, true, false}})) return statusResponse(*refused);
    // Any MKCOL body is refused with 415.
    if (!body.empty()) return statusResponse(415);
    auto made = fs_.Mkdir(path, 0777);
    // A missing intermediate collection gives 409 Conflict; any other error, including an already
    // existing path, gives 405.
    if (!made) return statusResponse(made.error() == ENOENT || made.error() == ENOTDIR ? 409 : 405);
    return statusResponse(201);
}

}  // namespace bmoor::webdav
