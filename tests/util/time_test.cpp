/*
 * format_local formats in the zone named by TZ. The same instant, eight hours ahead in Taipei,
 * falls on the next day. TZ is set back to UTC afterwards for later tests.
 */
#include "util/time.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace brevora::time {
namespace {

TEST(Time, FormatsInTheLocalZone) {
  // 2024-01-31 23:30:05 UTC
  const std::time_t t = 1706743805;
  ::setenv("TZ", "UTC", 1);
  EXPECT_EQ(format_local(t, "%Y-%m-%d-%H%M%S"), "2024-01-31-233005");
  ::setenv("TZ", "Asia/Taipei", 1);
  EXPECT_EQ(format_local(t, "%Y-%m-%d"), "2024-02-01");
  ::setenv("TZ", "UTC", 1);
}

}  // namespace
}  // namespace brevora::time
