/*
 * Tests FuzzyMatcher in three ways. It checks whether a pattern matches a text as an in-order
 * subsequence with smart case, and how scores rank consecutive runs, word starts and gaps against
 * each other. It also checks that every score equals reference_score, a slow definition that works
 * on fully decoded UTF-32 text, over the generated texts and queries. Each check builds a fresh
 * FuzzyMatcher per pattern, so no state carries over between cases.
 */
#include "search/fuzzy.h"

#include <gtest/gtest.h>

#include <unicode/uchar.h>

#include "search/generated_texts.h"
#include "util/text.h"

namespace brevora::search {
namespace {

std::optional<int64_t> score(const char* pattern, const std::string& text) { return FuzzyMatcher(pattern).score(text); }

TEST(FuzzyMatcher, MatchesInOrderWithSmartCase) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  // Any upper-case letter in the pattern turns case folding off for the whole comparison. An empty
  // pattern or an empty text never matches.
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

// The equality with plain "alpha" shows that the best alignment wins, not the first one found. It
// also shows that a contiguous word start costs nothing for lying 5000 characters into the text.
TEST(FuzzyMatcher, ALaterContiguousRunBeatsAnEarlierScatteredOne) {
  // The first subsequence is scattered; the exact word appears much later.
  std::string text = "a l p h a " + std::string(5000, '.') + " alpha";
  std::string scattered_only = "a l p h a " + std::string(5000, '.');
  EXPECT_GT(*score("alpha", text), *score("alpha", scattered_only));
  EXPECT_EQ(*score("alpha", text), *score("alpha", "alpha"));
}

// Each q is a word start, scoring 24, and each 100-space gap costs 3 + min(99, 29) = 32. So the
// raw total is 51·24 − 50·32 = −376, which the floor of 1 must lift.
TEST(FuzzyMatcher, EveryMatchScoresAtLeastOne) {
  std::string spread = "q";
  for (int i = 0; i < 50; ++i) spread += std::string(100, ' ') + "q";
  auto s = score(std::string(51, 'q').c_str(), spread);
  ASSERT_TRUE(s);
  EXPECT_GE(*s, 1);
}

// The matcher as its contract describes it, on the fully decoded text.
std::optional<int64_t> reference_score(const std::string& pattern_bytes, const std::string& text_bytes) {
  // Works in code points, not bytes, so a multi-byte character counts once toward gaps and runs.
  std::u32string pattern = text::decode_utf8(pattern_bytes);
  std::u32string chars = text::decode_utf8(text_bytes);
  if (pattern.empty()) return std::nullopt;
  // Folding is ICU's simple default folding, one code point to one. This is why "straße" never
  // matches "STRASSE" when case is ignored.
  bool exact_case = std::any_of(pattern.begin(), pattern.end(), [](char32_t c) { return u_isUUppercase(c); });
  auto key = [&](char32_t c) { return exact_case ? c : static_cast<char32_t>(u_foldCase(c, U_FOLD_CASE_DEFAULT)); };
  for (char32_t& c : pattern) c = key(c);
  // A word starts at the beginning of the text, after any non-alphanumeric character, or at a
  // lower-to-upper step. For example, in "userLogin" the L at index 4 follows 'r'.
  auto starts_word = [&](std::size_t i) {
    if (i == 0) return true;
    char32_t prev = chars[i - 1];
    if (!u_isalnum(prev)) return true;
    return u_isULowercase(prev) && u_isUUppercase(chars[i]);
  };
  // Each matched character earns 16, plus 8 at a word start. Each following character earns
  // another 8 if it sits right after the previous one, or loses 3 + min(gap − 1, 29) otherwise.
  // The total never drops below 1. For example, "ab" in "ab" scores 24 + 16 + 8 = 48.
  auto alignment = [&](const std::vector<std::size_t>& at) {
    int64_t total = 0;
    for (std::size_t k = 0; k < at.size(); ++k) {
      total += 16 + (starts_word(at[k]) ? 8 : 0);
      if (k == 0) continue;
      std::size_t gap = at[k] - at[k - 1] - 1;
      total += gap == 0 ? 8 : -(3 + std::min<int64_t>(static_cast<int64_t>(gap) - 1, 29));
    }
    return std::max<int64_t>(total, 1);
  };
  const std::size_t m = pattern.size();
  std::size_t j = 0, end = 0;
  // A greedy forward pass finds where the earliest complete subsequence ends. If the pass runs out
  // of text first, there is no match.
  for (std::size_t i = 0; i < chars.size() && j < m; ++i) {
    if (key(chars[i]) == pattern[j] && ++j == m) end = i;
  }
  if (j < m) return std::nullopt;
  std::vector<std::size_t> at(m);
  // Walking back from that end, each pattern character takes its latest possible position. This
  // pulls the alignment as tight as it can be toward the end.
  for (std::size_t i = end + 1, k = m; i-- > 0 && k > 0;) {
    if (key(chars[i]) == pattern[k - 1]) at[--k] = i;
  }
  int64_t best = alignment(at);
  std::optional<std::size_t> exact;
  // A contiguous occurrence also competes: the first one at a word start, or else the first one at
  // all. The higher of the two alignment scores is the result.
  for (std::size_t s = 0; s + m <= chars.size(); ++s) {
    std::size_t k = 0;
    while (k < m && key(chars[s + k]) == pattern[k]) ++k;
    if (k < m) continue;
    if (!exact) exact = s;
    if (starts_word(s)) {
      exact = s;
      break;
    }
  }
  if (exact) {
    for (std::size_t p = 0; p < m; ++p) at[p] = *exact + p;
    best = std::max(best, alignment(at));
  }
  return best;
}

// Appends patterns whose upper- or lower-case forms lie outside ASCII. This lets the matcher's
// folding shortcuts be compared with ICU on texts built to contain them.
TEST(FuzzyMatcher, ScoresAgreeWithTheDecodedDefinition) {
  std::vector<std::string> patterns = testing::generated_queries();
  for (const char* more : {"Kelvin", "\u212A", "STATUS", "sTatus", "ſtatus", "İ"}) patterns.emplace_back(more);
  for (const std::string& text : testing::generated_texts()) {
    for (const std::string& pattern : patterns) {
      // Stops at the first disagreement, naming the pattern and the first 80 bytes of the text.
      ASSERT_EQ(FuzzyMatcher(pattern).score(text), reference_score(pattern, text)) << pattern << " in " << text.substr(0, 80);
    }
  }
}

}  // namespace
}  // namespace brevora::search
