#include "search/fuzzy.h"

#include <gtest/gtest.h>

namespace brevora::search {
namespace {

std::optional<int64_t> score(const char* pattern, const std::string& text) { return FuzzyMatcher(pattern).score(text); }

TEST(FuzzyMatcher, MatchesInOrderWithSmartCase) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  const Case cases[] = {
      {"auth", "Authentication flow", true},  // lower case pattern ignores case
      {"Auth", "authentication", false},      // an upper-case letter makes it exact
      {"Auth", "Authentication", true},
      {"atf", "authentication flow", true},    // scattered, in order
      {"fta", "authentication flow", false},   // out of order
      {"zz", "authentication", false},
      {"é", "CAFÉ", true},                     // Unicode case folding
      {"É", "café", false},
      {"straße", "STRASSE", false},            // simple folding: ß is one character
      {"日本", "日x本", true},
      {"a b", "a-b", false},                   // the blank is part of the pattern
      {"a b", "xa yb", true},
      {"", "anything", false},
      {"x", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(score(c.pattern, c.text).has_value(), c.matches) << c.pattern << " in " << c.text;
  }
}

TEST(FuzzyMatcher, ScoresConsecutiveAndWordStartsHigher) {
  struct Case {
    const char* pattern;
    std::string better;
    std::string worse;
  };
  const Case cases[] = {
      {"flow", "the flow chart", "f-l-o-w"},              // consecutive beats scattered
      {"flow", "a flow", "overflowing"},                  // word start beats inside a word
      {"login", "userLogin", "xlogin"},                   // camel-case boundary counts as a word start
      {"spec", "a spec", "s p e c"},
      {"ab", "ab", "a" + std::string(200, 'x') + "b"},   // long gaps cost more
      {"日本", "日本語", "日x本"},                        // characters, not bytes, are counted
  };
  for (const Case& c : cases) {
    auto good = score(c.pattern, c.better);
    auto bad = score(c.pattern, c.worse);
    ASSERT_TRUE(good && bad) << c.pattern;
    EXPECT_GT(*good, *bad) << c.pattern << ": " << c.better << " vs " << c.worse;
  }
}

TEST(FuzzyMatcher, ALaterContiguousRunBeatsAnEarlierScatteredOne) {
  // The first subsequence is scattered; the exact word appears much later.
  std::string text = "a l p h a " + std::string(5000, '.') + " alpha";
  std::string scattered_only = "a l p h a " + std::string(5000, '.');
  EXPECT_GT(*score("alpha", text), *score("alpha", scattered_only));
  EXPECT_EQ(*score("alpha", text), *score("alpha", "alpha"));
}

TEST(FuzzyMatcher, EveryMatchScoresAtLeastOne) {
  std::string spread = "q";
  for (int i = 0; i < 50; ++i) spread += std::string(100, ' ') + "q";
  auto s = score(std::string(51, 'q').c_str(), spread);
  ASSERT_TRUE(s);
  EXPECT_GE(*s, 1);
}

}  // namespace
}  // namespace brevora::search
