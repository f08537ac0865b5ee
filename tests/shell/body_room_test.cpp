#include "shell/body_room.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <thread>
#include <vector>

namespace brevora::shell {
namespace {

constexpr std::size_t kSmall = BodyRoom::kSmallBody;
constexpr std::size_t kLimit = 1u << 20;

TEST(BodyRoom, AReservationFitsBesideWhatOthersHoldOrHoldsNothing) {
  struct Case {
    const char* what;
    std::size_t others;  // held already by another claim
    uint64_t need;
    bool fits;
  };
  const Case cases[] = {
      {"all of the room", 0, kLimit, true},
      {"beyond the limit", 0, kLimit + 1, false},
      {"the room left exactly", kLimit / 2, kLimit / 2, true},
      {"one byte more than the room left", kLimit / 2, kLimit / 2 + 1, false},
      {"one byte above a small body, the room full", kLimit, kSmall + 1, false},
      {"a small body, the room full", kLimit, kSmall, true},
      {"a small body, nothing held", 0, 1, true},
      {"an empty body, the room full", kLimit, 0, true},
  };
  for (const Case& c : cases) {
    BodyRoom room(kLimit);
    BodyRoom::Claim other(c.others);
    if (c.others > 0) {
      ASSERT_TRUE(room.reserve(other)) << c.what;
    }
    BodyRoom::Claim claim(c.need);
    EXPECT_EQ(room.reserve(claim), c.fits) << c.what;
    EXPECT_EQ(claim.reserved(), c.fits) << c.what;
    bool large = c.need > kSmall;
    EXPECT_EQ(claim.holds(), c.fits && large ? c.need : 0) << c.what;
    EXPECT_EQ(room.held(), other.holds() + claim.holds()) << c.what;
  }
}

TEST(BodyRoom, AClaimReservedTwiceHoldsItsRoomOnce) {
  BodyRoom room(kLimit);
  BodyRoom::Claim claim(kLimit);
  ASSERT_TRUE(room.reserve(claim));
  EXPECT_TRUE(room.reserve(claim));
  EXPECT_EQ(room.held(), kLimit);
}

TEST(BodyRoom, AReleaseLetsAWaitingReservationThrough) {
  BodyRoom room(kLimit);
  BodyRoom::Claim first(kLimit - kSmall);
  BodyRoom::Claim waiting(2 * kSmall);
  ASSERT_TRUE(room.reserve(first));
  EXPECT_FALSE(room.reserve(waiting));

  EXPECT_TRUE(room.release(first));
  EXPECT_FALSE(first.reserved());
  EXPECT_EQ(first.holds(), 0u);
  EXPECT_EQ(room.held(), 0u);
  EXPECT_FALSE(room.release(first)) << "a second release gives back nothing";

  EXPECT_TRUE(room.reserve(waiting));
  EXPECT_EQ(room.held(), 2 * kSmall);
}

TEST(BodyRoom, AReleaseOfASmallBodyGivesBackNothing) {
  BodyRoom room(kLimit);
  BodyRoom::Claim large(kLimit);
  BodyRoom::Claim small(kSmall);
  ASSERT_TRUE(room.reserve(large));
  ASSERT_TRUE(room.reserve(small));
  EXPECT_FALSE(room.release(small));
  EXPECT_FALSE(small.reserved());
  EXPECT_EQ(room.held(), kLimit);
}

// The front hands a connection, its claim with it, to the pool.
TEST(BodyRoom, AMovedClaimCarriesItsRoom) {
  BodyRoom room(kLimit);
  BodyRoom::Claim claim(kLimit);
  ASSERT_TRUE(room.reserve(claim));
  BodyRoom::Claim moved(std::move(claim));
  BodyRoom::Claim assigned;
  assigned = std::move(moved);
  EXPECT_FALSE(room.release(claim));
  EXPECT_FALSE(room.release(moved));
  EXPECT_EQ(room.held(), kLimit);
  EXPECT_TRUE(assigned.reserved());
  EXPECT_TRUE(room.release(assigned));
  EXPECT_EQ(room.held(), 0u);
}

// The pool's threads release while the front's thread reserves: the front
// sees the room they give back.
TEST(BodyRoom, ReleasesFromOtherThreadsReachTheReservingThread) {
  constexpr int kClaims = 8;
  constexpr std::size_t kEach = kLimit / kClaims;
  BodyRoom room(kLimit);
  std::vector<BodyRoom::Claim> claims;
  for (int i = 0; i < kClaims; ++i) {
    claims.emplace_back(kEach);
    ASSERT_TRUE(room.reserve(claims.back()));
  }
  BodyRoom::Claim whole(kLimit);
  ASSERT_FALSE(room.reserve(whole));

  std::vector<std::thread> pool;
  for (BodyRoom::Claim& claim : claims) pool.emplace_back([&room, &claim] { room.release(claim); });
  while (!room.reserve(whole)) std::this_thread::yield();
  EXPECT_EQ(room.held(), kLimit);
  for (std::thread& t : pool) t.join();
  EXPECT_EQ(room.held(), kLimit);
}

}  // namespace
}  // namespace brevora::shell
