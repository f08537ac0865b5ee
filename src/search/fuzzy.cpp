#include "search/fuzzy.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "util/text.h"

namespace brevora::search {
namespace {

constexpr int64_t kMatch = 16;
constexpr int64_t kWordStart = 8;
constexpr int64_t kConsecutive = 8;
constexpr int64_t kGapStart = 3;
constexpr int64_t kGapMaxExtension = 29;

char32_t fold(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

bool is_upper(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return u_isUUppercase(static_cast<UChar32>(c));
}

bool is_lower(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z';
  return u_isULowercase(static_cast<UChar32>(c));
}

bool is_word_char(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return u_isalnum(static_cast<UChar32>(c));
}


// Decodes UTF-8 into code points, with a fast path for ASCII.
void decode(std::string_view bytes, std::u32string& out) {
  out.clear();
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t run = i;
    while (run < bytes.size() && static_cast<unsigned char>(bytes[run]) < 0x80) ++run;
    for (; i < run; ++i) out.push_back(static_cast<char32_t>(bytes[i]));
    if (i == bytes.size()) break;
    std::size_t end = i + 1;
    while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) >= 0x80 &&
           (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) {
      ++end;
    }
    out += text::decode_utf8(bytes.substr(i, end - i));
    i = end;
  }
}

// The text being scored: its characters, and the keys they are compared by.
struct AsciiText {
  std::string_view chars;
  bool fold_case;
  std::size_t size() const { return chars.size(); }
  char32_t at(std::size_t i) const { return static_cast<unsigned char>(chars[i]); }
  char32_t key(std::size_t i) const {
    char32_t c = at(i);
    return fold_case && c >= 'A' && c <= 'Z' ? c + 32 : c;
  }
};

struct WideText {
  const std::u32string& chars;
  const std::u32string& keys;
  std::size_t size() const { return chars.size(); }
  char32_t at(std::size_t i) const { return chars[i]; }
  char32_t key(std::size_t i) const { return keys[i]; }
};

template <class Text>
bool starts_word(const Text& text, std::size_t i) {
  if (i == 0) return true;
  char32_t prev = text.at(i - 1);
  if (!is_word_char(prev)) return true;
  return is_lower(prev) && is_upper(text.at(i));
}

template <class Text>
int64_t score_alignment(const Text& text, const std::vector<std::size_t>& positions) {
  int64_t total = 0;
  for (std::size_t k = 0; k < positions.size(); ++k) {
    std::size_t at = positions[k];
    total += kMatch;
    if (starts_word(text, at)) total += kWordStart;
    if (k > 0) {
      std::size_t gap = at - positions[k - 1] - 1;
      if (gap == 0) {
        total += kConsecutive;
      } else {
        total -= kGapStart + std::min<int64_t>(static_cast<int64_t>(gap) - 1, kGapMaxExtension);
      }
    }
  }
  return std::max<int64_t>(total, 1);
}

template <class Text>
std::optional<int64_t> score_text(const Text& text, const std::u32string& pattern,
                                  const std::vector<std::size_t>& failure) {
  const std::size_t m = pattern.size();
  const std::size_t n = text.size();

  // 1. Earliest end of a subsequence match.
  std::size_t j = 0, end = 0;
  for (std::size_t i = 0; i < n && j < m; ++i) {
    if (text.key(i) == pattern[j] && ++j == m) end = i;
  }
  if (j < m) return std::nullopt;

  // 2. Tightest window ending there.
  std::vector<std::size_t> positions(m);
  std::size_t k = m;
  for (std::size_t i = end + 1; i-- > 0 && k > 0;) {
    if (text.key(i) == pattern[k - 1]) positions[--k] = i;
  }
  int64_t best = score_alignment(text, positions);

  // 3. A contiguous occurrence, preferring one at a word start.
  std::optional<std::size_t> exact;
  for (std::size_t i = 0, q = 0; i < n; ++i) {
    char32_t c = text.key(i);
    while (q > 0 && c != pattern[q]) q = failure[q - 1];
    if (c == pattern[q]) ++q;
    if (q == m) {
      std::size_t start = i + 1 - m;
      if (!exact) exact = start;
      if (starts_word(text, start)) {
        exact = start;
        break;
      }
      q = failure[q - 1];
    }
  }
  if (exact) {
    for (std::size_t p = 0; p < m; ++p) positions[p] = *exact + p;
    best = std::max(best, score_alignment(text, positions));
  }
  return best;
}

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

FuzzyMatcher::FuzzyMatcher(std::string_view pattern) {
  decode(pattern, pattern_);
  case_sensitive_ = std::any_of(pattern_.begin(), pattern_.end(), is_upper);
  if (!case_sensitive_) {
    for (char32_t& c : pattern_) c = fold(c);
  }
  failure_.assign(pattern_.size(), 0);
  for (std::size_t i = 1, k = 0; i < pattern_.size(); ++i) {
    while (k > 0 && pattern_[i] != pattern_[k]) k = failure_[k - 1];
    if (pattern_[i] == pattern_[k]) ++k;
    failure_[i] = k;
  }
}

std::optional<int64_t> FuzzyMatcher::score(std::string_view text_bytes) const {
  if (pattern_.empty()) return std::nullopt;
  if (is_ascii(text_bytes)) return score_text(AsciiText{text_bytes, !case_sensitive_}, pattern_, failure_);
  std::u32string chars;
  decode(text_bytes, chars);
  std::u32string keys = chars;
  if (!case_sensitive_) {
    for (char32_t& c : keys) c = fold(c);
  }
  return score_text(WideText{chars, keys}, pattern_, failure_);
}

}  // namespace brevora::search
