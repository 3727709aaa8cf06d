/*
 * Checks token generation and the token store: generated tokens are 64 lower-case hex digits and
 * differ between calls, a store built from configuration holds every device whatever its last
 * flag, a repeated token maps to the later device, lookups match bytes exactly, and revoking
 * affects only the named device's tokens.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "auth/token_store.hpp"

namespace bmoor::auth {
namespace {

std::string upper(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

TEST(GenerateToken, IsSixtyFourLowerHexDigitsAndFresh) {
    auto first = GenerateToken();
    auto second = GenerateToken();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->size(), 64u);
    EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*first, *second);
}

TEST(TokenStore, HoldsEveryConfiguredDeviceAndLaterDuplicateWins) {
    config::Config cfg;
    // The third device reuses "token-a", so the later entry replaces the first and the token
    // resolves to "cccc".
    cfg.Devices = {{"aaaa", "one", "token-a", false}, {"bbbb", "two", "token-b", true}, {"cccc", "three", "token-a", true}};
    auto store = NewStore(cfg);
    EXPECT_TRUE(store->Validate("token-b"));
    EXPECT_EQ(store->DeviceID("token-a"), "cccc");
    EXPECT_FALSE(store->Validate(""));
    EXPECT_EQ(store->DeviceID("unknown"), std::nullopt);
}

TEST(TokenStore, EmptyRegistryRefusesEverything) {
    auto store = NewStore(config::Config{});
    EXPECT_FALSE(store->Validate(""));
    EXPECT_FALSE(store->Validate("anything"));
}

TEST(TokenStore, ComparesTokensExactly) {
    Store store;
    std::string token = *GenerateToken();
    store.AddDevice(token.substr(0, 8), token);
    EXPECT_TRUE(store.Validate(token));
    // Upper-casing the hex digits or appending a space must fail: no normalisation happens before
    // lookup.
    EXPECT_FALSE(store.Validate(upper(token)));
    EXPECT_FALSE(store.Validate(token + " "));
}

TEST(TokenStore, RevokeRemovesEveryTokenOfTheDeviceOnly) {
    Store store;
    store.AddDevice("dev", "t1");
    store.AddDevice("dev", "t2");
    store.AddDevice("other", "t3");
    // Revoking an unknown device is a no-op and leaves other tokens valid.
    store.RevokeDevice("nobody");
    EXPECT_TRUE(store.Validate("t1"));
    store.RevokeDevice("dev");
    EXPECT_FALSE(store.Validate("t1"));
    EXPECT_FALSE(store.Validate("t2"));
    EXPECT_TRUE(store.Validate("t3"));
}

}  // namespace
}  // namespace bmoor::auth
