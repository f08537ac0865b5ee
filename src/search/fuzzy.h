#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Fuzzy scoring of the search index's hits; a matcher does not change once made, so any thread may use it.

namespace brevora::search {

// A fuzzy matcher for one pattern, used to re-score index hits.
//
// Pattern and text are compared as Unicode code points (invalid UTF-8 counts
// as U+FFFD). Smart case: a pattern holding an upper-case letter matches
// case-sensitively; otherwise both sides are compared by simple Unicode case
// folding. The pattern matches when its characters occur in the text in
// order; then the score is at least 1, otherwise there is no match. An empty
// pattern matches nothing.
//
// The algorithm runs in time linear in the text's length (plus the
// pattern's):
//  1. Forward pass: the earliest end e at which the pattern has occurred as a
//     subsequence. None means no match.
//  2. Backward pass from e: each pattern character, last to first, takes the
//     latest position before the one after it. This is the tightest window
//     ending at e, and packs the matched characters towards its end.
//  3. Exact pass: a scan for the pattern as one contiguous run (on the bytes
//     for an ASCII pattern, as no other character folds into ASCII but two
//     that are looked for; else Knuth-Morris-Pratt on the code points); the
//     first occurrence that starts a word is taken, else the first
//     occurrence at all.
//  4. Each candidate alignment is scored, and the better one wins:
//     every matched character        +16
//     it starts a word               +8   (text start, after a character that
//                                          is neither letter nor digit, or an
//                                          upper-case letter after a
//                                          lower-case one)
//     it directly follows the previous matched character   +8
//     a gap of g > 0 unmatched characters between two
//     matched ones                   -(3 + min(g - 1, 29))
//     The total is raised to 1 when it is lower.
// So contiguous matches beat scattered ones, and matches at word starts beat
// matches inside words.
class FuzzyMatcher {
 public:
  explicit FuzzyMatcher(std::string_view pattern);

  // The score of the pattern in `text`, or none when it does not match.
  std::optional<int64_t> score(std::string_view text) const;

 private:
  std::u32string pattern_;      // compared form (folded unless case-sensitive)
  std::vector<std::size_t> failure_;  // KMP failure function of pattern_
  std::optional<std::string> ascii_pattern_;  // pattern_ as bytes, when all ASCII
  bool case_sensitive_ = false;
};

}  // namespace brevora::search
