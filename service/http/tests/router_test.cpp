/*
 * Checks Router dispatch over a table of method and path cases against two routers, and
 * parseTarget on origin, absolute and malformed targets.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "http/router.hpp"
#include "http/target.hpp"

namespace bmoor::http {
namespace {

// The body names the route and lists its path values in key order, so a case sees which route ran
// and what it captured.
Handler answer(std::string name) {
    return [name](Request& request) -> boost::asio::awaitable<Response> {
        std::string text = name;
        for (const auto& [key, value] : request.pathValues) text += " " + key + "=" + value;
        co_return textResponse(Status::ok, text);
    };
}

struct RouteCase {
    const char* method;
    const char* path;
    unsigned status;
    const char* body;
    // Expected Allow header, empty when the response has none.
    const char* allow;
};

// Names each parameterized case by method and path in test output.
void PrintTo(const RouteCase& c, std::ostream* out) { *out << c.method << " " << c.path; }

class RouterDispatch : public ::testing::TestWithParam<RouteCase> {};

TEST_P(RouterDispatch, PicksTheRouteOrAnswers404Or405) {
    Router api;
    api.add("GET /api/config", answer("get-config"))
        .add("POST /api/config", answer("post-config"))
        .add("DELETE /api/devices/{id}", answer("revoke"));
    Router dav;
    dav.add("GET /ping", answer("ping")).add("/", answer("dav"));

    const RouteCase& c = GetParam();
    // Paths under /api go to the router without a catch-all, all others to the one with "/".
    Router& router = std::string_view(c.path).starts_with("/api") ? api : dav;
    Request request;
    request.header.method_string(c.method);
    request.rawPath = c.path;
    boost::asio::io_context io;
    // dispatch is a coroutine, so it runs to completion on a local io_context and the future
    // yields its response.
    auto future = boost::asio::co_spawn(io, router.dispatch(request), boost::asio::use_future);
    io.run();
    auto response = std::get<StringResponse>(future.get());
    EXPECT_EQ(response.result_int(), c.status);
    // textResponse ends its body with a newline, hence the added "\n".
    EXPECT_EQ(response.body(), std::string(c.body) + "\n");
    EXPECT_EQ(std::string(response[Field::allow]), c.allow);
}

// "/api/devices/" splits into three segments with an empty last one, so "{id}" captures an empty
// value; "/api/config/" has one segment too many for any route; PUT /ping reaches the catch-all
// instead of 405.
INSTANTIATE_TEST_SUITE_P(
    Cases, RouterDispatch,
    ::testing::Values(RouteCase{"GET", "/api/config", 200, "get-config", ""},
                      RouteCase{"HEAD", "/api/config", 200, "get-config", ""},
                      RouteCase{"POST", "/api/config", 200, "post-config", ""},
                      RouteCase{"PUT", "/api/config", 405, "Method Not Allowed", "GET, HEAD, POST"},
                      RouteCase{"DELETE", "/api/devices/ab%20cd", 200, "revoke id=ab cd", ""},
                      RouteCase{"DELETE", "/api/devices/", 200, "revoke id=", ""},
                      RouteCase{"GET", "/api/devices/x", 405, "Method Not Allowed", "DELETE"},
                      RouteCase{"GET", "/api/nothing", 404, "404 page not found", ""},
                      RouteCase{"GET", "/api/config/", 404, "404 page not found", ""},
                      RouteCase{"GET", "/ping", 200, "ping", ""},
                      RouteCase{"HEAD", "/ping", 200, "ping", ""},
                      RouteCase{"PUT", "/ping", 200, "dav", ""},
                      RouteCase{"PROPFIND", "/", 200, "dav", ""},
                      RouteCase{"GET", "/ping/x", 200, "dav", ""}));

TEST(Target, SplitsAndDecodesThePath) {
    EXPECT_EQ(parseTarget("/a%20b/c?x=%zz")->path, "/a b/c");
    EXPECT_EQ(parseTarget("/a%20b/c?x")->rawPath, "/a%20b/c");
    EXPECT_EQ(parseTarget("/frag/#ment")->path, "/frag/#ment");  // no fragment in a request target
    // "%2F" is decoded after the path is taken, so it becomes a slash in path.
    EXPECT_EQ(parseTarget("https://host:1/p%2Fq")->path, "/p/q");
    EXPECT_EQ(parseTarget("http://host")->path, "/");
    EXPECT_EQ(parseTarget("*")->path, "*");
    EXPECT_FALSE(parseTarget("relative"));
    EXPECT_FALSE(parseTarget("/bad%2"));
    EXPECT_FALSE(parseTarget("/bad%g0"));
}

}  // namespace
}  // namespace bmoor::http
