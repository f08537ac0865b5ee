/*
 * Tests BodyRoom, a shared byte budget that request bodies reserve against through Claim objects.
 * A claim needing at most BodyRoom::kSmallBody fits even when the room is full and holds nothing.
 * A larger one fits only beside what others hold and keeps its bytes until it is destroyed,
 * assigned over or moved out of. Reserving a claim twice counts it once. The last test ends claims
 * on pool threads while one thread reserves, and the released room must become visible there.
 */
#include "shell/body_room.h"

#include <gtest/gtest.h>

#include <atomic>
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
  // With half of the 1 MiB held (524288 bytes), a further 524288 fits exactly and 524289 does not;
  // a small or empty body fits even with the room full, which is why holds() is expected to be
  // c.need only for a large body that fits.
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
    // held() is the sum of what both claims hold, so a refused or small claim adds nothing.
    EXPECT_EQ(room.held(), other.holds() + claim.holds()) << c.what;
  }
}

TEST(BodyRoom, AClaimReservedTwiceHoldsItsRoomOnce) {
  BodyRoom room(kLimit);
  BodyRoom::Claim claim(kLimit);
  ASSERT_TRUE(room.reserve(claim));
  // The second reserve reports success without adding again, so held stays at kLimit rather than
  // doubling.
  EXPECT_TRUE(room.reserve(claim));
  EXPECT_EQ(room.held(), kLimit);
}

// A claim gives its room back however it ends: destroyed, or assigned over.
TEST(BodyRoom, AClaimGivesItsRoomBackWhenItEnds) {
  BodyRoom room(kLimit);
  BodyRoom::Claim waiting(2 * kSmall);
  {
    BodyRoom::Claim first(kLimit - kSmall);
    ASSERT_TRUE(room.reserve(first));
    // waiting needs 2 * kSmall but only kSmall is left beside first, so it is refused; once first
    // leaves scope the room is empty and the same claim fits.
    EXPECT_FALSE(room.reserve(waiting));
  }
  EXPECT_EQ(room.held(), 0u);
  EXPECT_TRUE(room.reserve(waiting));
  EXPECT_EQ(room.held(), 2 * kSmall);

  // Assigning over waiting gives back its 2 * kSmall and leaves it unreserved, so the new need
  // must be reserved again.
  waiting = BodyRoom::Claim(kLimit);
  EXPECT_EQ(room.held(), 0u) << "what the claim held before goes back";
  EXPECT_FALSE(waiting.reserved());
  EXPECT_TRUE(room.reserve(waiting));
  EXPECT_EQ(room.held(), kLimit);
}

TEST(BodyRoom, ASmallBodyGivesBackNothing) {
  BodyRoom room(kLimit);
  BodyRoom::Claim large(kLimit);
  ASSERT_TRUE(room.reserve(large));
  {
    BodyRoom::Claim small(kSmall);
    ASSERT_TRUE(room.reserve(small));
    EXPECT_EQ(small.holds(), 0u);
  }
  // The small claim held nothing, so ending it takes nothing from the large claim's kLimit.
  EXPECT_EQ(room.held(), kLimit);
}

// The front hands a connection, its claim with it, to the pool.
TEST(BodyRoom, AMovedClaimCarriesItsRoom) {
  BodyRoom room(kLimit);
  BodyRoom::Claim claim(kLimit);
  ASSERT_TRUE(room.reserve(claim));
  {
    BodyRoom::Claim assigned;
    {
      // The move leaves claim empty, and moving again leaves moved empty, so only assigned holds
      // the room when moved is destroyed.
      BodyRoom::Claim moved(std::move(claim));
      assigned = std::move(moved);
    }
    EXPECT_FALSE(claim.reserved());
    EXPECT_EQ(claim.holds(), 0u);
    EXPECT_EQ(room.held(), kLimit) << "the emptied claims gave back nothing";
    EXPECT_TRUE(assigned.reserved());
  }
  // Room is given back once, when assigned ends, not by the emptied claims.
  EXPECT_EQ(room.held(), 0u);
}

// The pool's threads end their claims while the front's thread reserves:
// the front sees the room they give back.
TEST(BodyRoom, ClaimsEndedOnOtherThreadsGiveRoomToTheReservingThread) {
  // Eight claims of 131072 bytes fill the 1 MiB exactly, so whole cannot fit until every one of
  // them has ended.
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

  std::atomic<int> ended{0};
  std::vector<std::thread> pool;
  for (BodyRoom::Claim& claim : claims) {
    pool.emplace_back([&claim, &ended] {
      // Assigning an empty claim ends the held one on the pool thread.
      claim = BodyRoom::Claim();
      ++ended;
    });
  }
  // Tries while they end, and once more when all have.
  while (!room.reserve(whole) && ended < kClaims) std::this_thread::yield();
  // The loop above stops on success or once all have ended; joining first makes the final reserve
  // run after every claim is gone, and a second reserve of whole counts once.
  for (std::thread& t : pool) t.join();
  EXPECT_TRUE(room.reserve(whole));
  EXPECT_EQ(room.held(), kLimit);
}

}  // namespace
}  // namespace brevora::shell
