#pragma once

#include <string>
#include <vector>

#include "http/message.hpp"

namespace bmoor::http {

// Routes by "METHOD /path" patterns. A GET pattern also answers HEAD, "{name}"
// matches one path segment, and a pattern of just "/" takes every request no
// other pattern takes. A path that matches with another method gets 405 and
// "Allow"; anything else 404.
class Router {
public:
    Router& add(std::string pattern, Handler handler);

    // The response for the request; sets request.pathValues on a match.
    boost::asio::awaitable<Response> dispatch(Request& request) const;

private:
    struct Route {
        std::string method;  // empty: any method
        std::vector<std::string> segments;
        bool catchAll = false;
        Handler handler;
    };
    static bool pathMatches(const Route& route, const std::vector<std::string>& segments,
                            std::map<std::string, std::string>& values);
    static bool methodMatches(const Route& route, std::string_view method);

    std::vector<Route> routes_;
};

// Splits "/a/b" into {"a", "b"}; "/" is {""}.
std::vector<std::string> pathSegments(std::string_view path);
// Percent-decoding; no value for a malformed escape.
std::optional<std::string> percentDecode(std::string_view text);

}  // namespace bmoor::http
