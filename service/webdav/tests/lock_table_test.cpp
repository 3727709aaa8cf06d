/*
 * Tests LockTable on four things: which second lock request conflicts with a held one, lock tokens
 * and path coverage, expiry and refresh at explicit time points, and holds that keep writes to one
 * path apart and block new locks while alive.
 */
#include <gtest/gtest.h>

#include "webdav/lock_table.hpp"

namespace bmoor::webdav {
namespace {

using namespace std::chrono_literals;

// Builds a lock request with an empty owner. The defaults give an exclusive lock of infinite depth
// with no timeout.
LockRequest request(std::string root, bool shared = false, bool zeroDepth = false,
                    std::optional<std::chrono::seconds> timeout = std::nullopt) {
    return {.root = std::move(root), .shared = shared, .zeroDepth = zeroDepth, .ownerXml = "", .timeout = timeout};
}

struct ConflictCase {
    LockRequest held;
    LockRequest wanted;
    bool granted;
};

void PrintTo(const ConflictCase& c, std::ostream* out) {
    *out << c.held.root << (c.held.shared ? " shared" : "") << (c.held.zeroDepth ? " depth0" : "") << " then "
         << c.wanted.root << (c.wanted.shared ? " shared" : "") << (c.wanted.zeroDepth ? " depth0" : "");
}

class LockConflicts : public ::testing::TestWithParam<ConflictCase> {};

// Each case creates one lock, then checks whether a second create on the same table succeeds.
TEST_P(LockConflicts, GrantsOnlyCompatibleLocks) {
    LockTable table;
    ASSERT_TRUE(table.create(GetParam().held));
    EXPECT_EQ(table.create(GetParam().wanted).has_value(), GetParam().granted);
}

// An exclusive lock conflicts with any overlapping lock, and a shared lock coexists only with
// shared ones. Scope follows whole path segments, so /a does not cover /ab, while / covers every
// path.
INSTANTIATE_TEST_SUITE_P(
    Cases, LockConflicts,
    ::testing::Values(ConflictCase{request("/a"), request("/a"), false},
                      ConflictCase{request("/a", true), request("/a", true), true},
                      ConflictCase{request("/a", true), request("/a"), false},
                      ConflictCase{request("/a"), request("/a/b"), false},           // infinite depth covers children
                      ConflictCase{request("/a", false, true), request("/a/b"), true},  // depth 0 does not
                      ConflictCase{request("/a/b"), request("/a"), false},           // a child is inside the new scope
                      ConflictCase{request("/a/b"), request("/a", false, true), true},
                      ConflictCase{request("/a"), request("/ab"), true},
                      ConflictCase{request("/"), request("/x/y"), false}));

TEST(LockTable, TokensAreUniqueUrnsAndCoverTheirScope) {
    LockTable table;
    auto lock = table.create(request("/dir"));
    ASSERT_TRUE(lock);
    EXPECT_TRUE(lock->token.starts_with("urn:uuid:"));
    // covering finds locks whose scope includes a path, and within finds locks inside a subtree;
    // both see the one infinite lock on /dir.
    EXPECT_EQ(table.covering("/dir/file").size(), 1u);
    EXPECT_EQ(table.covering("/dirx").size(), 0u);
    EXPECT_EQ(table.within("/").size(), 1u);
    EXPECT_TRUE(table.unlock(lock->token));
    // A token unlocks only once.
    EXPECT_FALSE(table.unlock(lock->token));
}

TEST(LockTable, LocksExpireAndRefreshExtends) {
    LockTable table;
    auto start = Clock::now();
    // A 10s timeout from start expires at +10s. Refreshing at +9s for 10s moves expiry to +19s, so
    // +18s finds the lock and +20s does not. After that, the expired lock no longer blocks a new
    // exclusive lock on /a.
    auto lock = table.create(request("/a", false, false, 10s), start);
    EXPECT_TRUE(table.find(lock->token, start + 9s));
    EXPECT_TRUE(table.refresh(lock->token, 10s, start + 9s));
    EXPECT_TRUE(table.find(lock->token, start + 18s));
    EXPECT_FALSE(table.find(lock->token, start + 20s));
    EXPECT_TRUE(table.create(request("/a"), start + 20s));
}

TEST(LockTable, HoldsKeepTwoWritesOfOnePathApartAndBlockNewLocks) {
    LockTable table;
    auto first = table.hold("/a.jpg");
    ASSERT_TRUE(first);
    EXPECT_FALSE(table.hold("/a.jpg"));
    EXPECT_TRUE(table.hold("/b.jpg"));
    EXPECT_FALSE(table.create(request("/a.jpg")));
    // Dropping the handle returned by hold releases the path, so it can be held again.
    first.reset();
    EXPECT_TRUE(table.hold("/a.jpg"));
}

}  // namespace
}  // namespace bmoor::webdav
