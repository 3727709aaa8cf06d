/*
 * Tests the WebDAV request gate. extractToken takes the password part of a Basic Authorization
 * header. rateLimiter counts failures per key against a clock that can be injected. authenticate
 * combines the two with an auth::Store: it returns nothing when a request may pass and a ready
 * response otherwise. The limiter tests move the fixture's now value instead of sleeping.
 */
#include <gtest/gtest.h>

#include "webdav/gate.hpp"

namespace bmoor::webdav {
namespace {

using namespace std::chrono_literals;

// Builds a request with only the fields the gate reads. An empty value leaves Authorization unset,
// so the "" case below tests a missing header rather than an empty one. The peer address is what
// failures are counted under, as the last check in the Gate test shows.
http::Request withAuthorization(std::string value, std::string peer = "192.0.2.7") {
    http::Request request;
    if (!value.empty()) request.header.set(http::Field::authorization, value);
    request.peerAddress = std::move(peer);
    return request;
}

struct TokenCase {
    const char* header;
    std::optional<std::string> token;
};

// Names each parameterised case by its header text in test output.
void PrintTo(const TokenCase& c, std::ostream* out) { *out << c.header; }

class ExtractToken : public ::testing::TestWithParam<TokenCase> {};

TEST_P(ExtractToken, TakesThePasswordOfBasicAuthentication) {
    EXPECT_EQ(extractToken(withAuthorization(GetParam().header)), GetParam().token);
}

// Only the exact "Basic" scheme with padded base64 that contains a colon yields a token.
// Everything after the first colon is the token, so the user may be empty and the token may be
// empty or contain colons.
INSTANTIATE_TEST_SUITE_P(Cases, ExtractToken,
                         ::testing::Values(TokenCase{"Basic dXNlcjp0b2s=", "tok"},           // user:tok
                                           TokenCase{"Basic OnRvaw==", "tok"},               // :tok
                                           TokenCase{"Basic dTphOmI=", "a:b"},               // u:a:b
                                           TokenCase{"Basic dTo=", ""},                      // u:
                                           TokenCase{"Basic dG9r", std::nullopt},            // tok, no colon
                                           TokenCase{"Basic dTp0bw", std::nullopt},          // unpadded
                                           TokenCase{"Basic dTp0bw=!", std::nullopt},        // not base64
                                           TokenCase{"basic dXNlcjp0b2s=", std::nullopt},    // scheme case
                                           TokenCase{"Bearer dXNlcjp0b2s=", std::nullopt},
                                           TokenCase{"Basic ", std::nullopt},
                                           TokenCase{"", std::nullopt}));

class RateLimiter : public ::testing::Test {
protected:
    rateLimiter::Clock::time_point now = rateLimiter::Clock::now();
    // The limiter reads time only through this lambda, so tests can step exactly onto and just
    // past the end of a block.
    rateLimiter limiter{[this] { return now; }};
    void fail(int times) {
        for (int i = 0; i < times; ++i) limiter.recordFailure("a");
    }
};

// A success resets the count, so four failures, a success and four more stay under the threshold
// of five.
TEST_F(RateLimiter, FourFailuresAndASuccessNeverBlock) {
    fail(4);
    limiter.recordSuccess("a");
    fail(4);
    EXPECT_TRUE(limiter.allow("a"));
}

// Blocks are per key and last strictly longer than 30 seconds: at +30s the key is still refused,
// at +30s plus 1ms it is allowed.
TEST_F(RateLimiter, TheFifthFailureBlocksForThirtySeconds) {
    fail(5);
    EXPECT_FALSE(limiter.allow("a"));
    EXPECT_TRUE(limiter.allow("b"));
    now += 30s;
    EXPECT_FALSE(limiter.allow("a"));
    now += 1ms;
    EXPECT_TRUE(limiter.allow("a"));
    fail(4);  // counting starts again after a block
    EXPECT_TRUE(limiter.allow("a"));
    fail(1);
    EXPECT_FALSE(limiter.allow("a"));
}

// A valid token passes with no refusal. Then five wrong tokens each get a 401 with the Basic
// challenge and plain-text headers. Those five failures turn the next request from the same peer
// into a 429, even with the right token, while another peer still gets through.
TEST(Gate, RefusesWithThePlainTextFormsAndCounts) {
    auth::Store tokens;
    tokens.AddDevice("dev", "tok");
    rateLimiter limiter;
    EXPECT_FALSE(authenticate(withAuthorization("Basic dXNlcjp0b2s="), limiter, tokens));

    for (int attempt = 1; attempt <= 5; ++attempt) {
        auto refusal = authenticate(withAuthorization("Basic dXNlcjp4"), limiter, tokens);
        auto& response = std::get<http::StringResponse>(*refusal);
        EXPECT_EQ(response.result_int(), 401u);
        EXPECT_EQ(response.body(), "Unauthorized\n");
        EXPECT_EQ(response[http::Field::www_authenticate], "Basic realm=\"Brightmooring\"");
        EXPECT_EQ(response[http::Field::content_type], "text/plain; charset=utf-8");
        EXPECT_EQ(response["X-Content-Type-Options"], "nosniff");
    }
    auto blocked = authenticate(withAuthorization("Basic dXNlcjp0b2s="), limiter, tokens);
    auto& response = std::get<http::StringResponse>(*blocked);
    EXPECT_EQ(response.result_int(), 429u);
    EXPECT_EQ(response.body(), "Too Many Requests\n");
    EXPECT_FALSE(authenticate(withAuthorization("Basic dXNlcjp0b2s=", "::1"), limiter, tokens));
}

}  // namespace
}  // namespace bmoor::webdav
