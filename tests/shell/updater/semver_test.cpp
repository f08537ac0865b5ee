/*
 * Checks that parse_semver accepts well-formed versions and rejects malformed ones with a fixed
 * error text, and that compare_semver orders parsed versions by precedence. Each ordering case
 * runs in both directions, so the comparison must also be antisymmetric.
 */
#include "shell/updater/semver.h"

#include <gtest/gtest.h>

namespace brevora::updater {
namespace {

// Returns 99 when either text fails to parse. No case expects 99, so a parse failure also fails
// the caller's EXPECT_EQ, not just the EXPECT_TRUE here.
int compare(const char* a, const char* b) {
  Result<SemVer> va = parse_semver(a);
  Result<SemVer> vb = parse_semver(b);
  EXPECT_TRUE(va) << a;
  EXPECT_TRUE(vb) << b;
  if (!va || !vb) return 99;
  return compare_semver(*va, *vb);
}

TEST(SemVer, OrdersByPrecedence) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  // The last case puts the largest 64-bit unsigned value in the major field. The rejection test
  // uses one more than that, so each component must fit in 64 bits.
  const Case cases[] = {
      {"1.1.2", "1.1.2", 0},
      {"1.1.3", "1.1.2", 1},
      {"1.2.0", "1.1.9", 1},
      {"2.0.0", "1.99.99", 1},
      {"1.1.10", "1.1.9", 1},            // numbers, not text
      {"1.2.0-beta.1", "1.2.0", -1},     // a pre-release is below its release
      {"1.2.0-beta.1", "1.1.2", 1},      // and above the release before it
      {"1.2.0-alpha", "1.2.0-alpha.1", -1},
      {"1.2.0-alpha.2", "1.2.0-alpha.10", -1},
      {"1.2.0-alpha.10", "1.2.0-alpha.beta", -1},  // numeric identifiers sort first
      {"1.2.0-beta", "1.2.0-alpha", 1},
      {"1.1.2+build.5", "1.1.2", 0},     // build metadata does not count
      {"18446744073709551615.0.0", "1.0.0", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compare(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // Swapping the operands must negate the result: 1.1.3 against 1.1.2 gives 1, and the reverse
    // gives -1. For equal pairs, -0 is 0.
    EXPECT_EQ(compare(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

TEST(SemVer, RejectsWhatIsNotASemanticVersion) {
  const char* bad[] = {"", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01",
                       "1.2.3-a..b", "1.2.3+", "1.2.3-a_b", " 1.2.3", "1.2.x", "18446744073709551616.0.0"};
  for (const char* text : bad) {
    Result<SemVer> v = parse_semver(text);
    ASSERT_FALSE(v) << text;
    // The error is a fixed prefix followed by the rejected input exactly as given, including its
    // leading space.
    EXPECT_EQ(v.error(), std::string("invalid version ") + text);
  }
}

}  // namespace
}  // namespace brevora::updater
