/*
 * Matches requests to handlers: add turns each "METHOD /path" pattern into a Route of segments,
 * and dispatch splits the request's raw path the same way and calls the first non-catch-all route
 * whose segments and method both match. A catch-all route answers only when none did. Failing
 * that, a path matched under other methods yields 405 with Allow, and anything else 404.
 */
#include "http/router.hpp"

#include <algorithm>
#include <optional>
#include <set>

namespace bmoor::http {

namespace {

// Returns -1 for any non-hex character, which percentDecode treats as a malformed escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded.push_back(text[i]);
            continue;
        }
        // A '%' needs two characters after it: for "ab%2" (size 4) at i=2, i+2=4 is not below 4,
        // so the text is rejected.
        if (i + 2 >= text.size()) return std::nullopt;
        int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // "%2F" gives 2*16+15 = 47, a '/'; skipping two more moves the loop past the escape.
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return decoded;
}

std::vector<std::string> pathSegments(std::string_view path) {
    std::vector<std::string> segments;
    // Only one leading slash is dropped, so "/a//b" gives {"a", "", "b"}, and a trailing slash
    // adds an empty last segment.
    if (path.starts_with('/')) path.remove_prefix(1);
    for (;;) {
        size_t slash = path.find('/');
        segments.emplace_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return segments;
}

Router& Router::add(std::string pattern, Handler handler) {
    Route route;
    route.handler = std::move(handler);
    if (size_t blank = pattern.find(' '); blank != std::string::npos) {
        route.method = pattern.substr(0, blank);
        pattern.erase(0, blank + 1);
    }
    // Only a path of exactly "/" is catch-all; pathMatches then skips comparing segments.
    route.catchAll = pattern == "/";
    route.segments = pathSegments(pattern);
    routes_.push_back(std::move(route));
    return *this;
}

bool Router::methodMatches(const Route& route, std::string_view method) {
    return route.method.empty() || route.method == method || (route.method == "GET" && method == "HEAD");
}

bool Router::pathMatches(const Route& route, const std::vector<std::string>& segments,
                         std::map<std::string, std::string>& values) {
    if (route.catchAll) return true;
    if (route.segments.size() != segments.size()) return false;
    std::map<std::string, std::string> found;
    for (size_t i = 0; i < segments.size(); ++i) {
        const std::string& want = route.segments[i];
        // "{}" is too short to be a name, so it matches only literally.
        if (want.size() > 2 && want.front() == '{' && want.back() == '}') {
            auto decoded = percentDecode(segments[i]);
            if (!decoded) return false;
            found[want.substr(1, want.size() - 2)] = *decoded;
        } else if (want != segments[i]) {
            return false;
        }
    }
    // The caller's map changes only on a full match.
    values = std::move(found);
    return true;
}

boost::asio::awaitable<Response> Router::dispatch(Request& request) const {
    auto segments = pathSegments(request.rawPath);
    std::set<std::string> allowed;
    const Route* catchAll = nullptr;
    for (const auto& route : routes_) {
        std::map<std::string, std::string> values;
        if (route.catchAll) {
            // A later catch-all matching the method replaces an earlier one.
            if (methodMatches(route, request.method())) catchAll = &route;
            continue;
        }
        if (!pathMatches(route, segments, values)) continue;
        if (methodMatches(route, request.method())) {
            request.pathValues = std::move(values);
            co_return co_await route.handler(request);
        }
        // Routes reaching here have a method, since an empty one always matches; the set sorts and
        // merges names, e.g. "GET, HEAD, POST".
        allowed.insert(route.method);
        if (route.method == "GET") allowed.insert("HEAD");
    }
    if (catchAll != nullptr) co_return co_await catchAll->handler(request);
    if (!allowed.empty()) {
        std::string allow;
        for (const auto& method : allowed) allow += (allow.empty() ? "" : ", ") + method;
        StringResponse response = textResponse(Status::method_not_allowed, "Method Not Allowed");
        response.set(Field::allow, allow);
        co_return response;
    }
    co_return textResponse(Status::not_found, "404 page not found");
}

}  // namespace bmoor::http
