#include "search/fuzzy.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "search/line_match.h"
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

// The text being scored, decoded only as far as the passes look: each pass
// stops at its first answer, which in a long document lies near its start.
// Decoded in the same pieces as decode(), so the code points are the same.
class LazyText {
 public:
  LazyText(std::string_view bytes, bool fold_case) : bytes_(bytes), fold_case_(fold_case) {}

  // Whether the text has a character at `i` (decoding up to it).
  bool has(std::size_t i) {
    while (chars_.size() <= i && next_ < bytes_.size()) decode_more();
    return i < chars_.size();
  }
  // Characters and keys of positions that has() has reached.
  char32_t at(std::size_t i) const { return chars_[i]; }
  char32_t key(std::size_t i) const { return keys_[i]; }
  bool folds_case() const { return fold_case_; }

 private:
  void push(char32_t c) {
    chars_.push_back(c);
    keys_.push_back(fold_case_ ? fold(c) : c);
  }
  void decode_more() {
    constexpr std::size_t kAsciiRun = 256;
    std::size_t stop = std::min(bytes_.size(), next_ + kAsciiRun);
    if (static_cast<unsigned char>(bytes_[next_]) < 0x80) {
      for (; next_ < stop && static_cast<unsigned char>(bytes_[next_]) < 0x80; ++next_) {
        push(static_cast<char32_t>(bytes_[next_]));
      }
      return;
    }
    std::size_t end = next_ + 1;
    while (end < bytes_.size() && (static_cast<unsigned char>(bytes_[end]) & 0xC0) == 0x80) ++end;
    for (char32_t c : text::decode_utf8(bytes_.substr(next_, end - next_))) push(c);
    next_ = end;
  }

  std::string_view bytes_;
  bool fold_case_;
  std::size_t next_ = 0;  // first byte not yet decoded
  std::u32string chars_;
  std::u32string keys_;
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

bool starts_word_after(char32_t prev, char32_t current) { return !is_word_char(prev) || (is_lower(prev) && is_upper(current)); }

// Whether the character at byte `at` of `bytes`, an ASCII one, starts a
// word. The character before it is decoded backwards in the same pieces as
// LazyText decodes forwards: a piece is a byte of 0x80 or more and the
// continuation bytes that follow it.
bool starts_word_at_byte(std::string_view bytes, std::size_t at) {
  if (at == 0) return true;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  char32_t current = byte(at);
  if (byte(at - 1) < 0x80) return starts_word_after(byte(at - 1), current);
  std::size_t start = at - 1;
  while (start > 0 && (byte(start) & 0xC0) == 0x80 && byte(start - 1) >= 0x80) --start;
  return starts_word_after(text::decode_utf8(bytes.substr(start, at - start)).back(), current);
}

// Step 3 on the bytes, for an ASCII pattern in a text where no other
// character has an ASCII key: an occurrence of the pattern's keys is then a
// run of ASCII bytes, so the text need not be decoded.
std::optional<int64_t> exact_score_in_bytes(std::string_view bytes, std::string_view pattern, bool fold_case) {
  const std::size_t m = pattern.size();
  std::optional<std::size_t> exact;
  for (std::size_t at = find_ascii(bytes, pattern, fold_case); at != std::string_view::npos;
       at = find_ascii(bytes, pattern, fold_case, at + 1)) {
    if (!exact) exact = at;
    if (starts_word_at_byte(bytes, at)) {
      exact = at;
      break;
    }
  }
  if (!exact) return std::nullopt;
  int64_t total = 0;
  for (std::size_t p = 0; p < m; ++p) {
    std::size_t at = *exact + p;
    total += kMatch;
    bool word_start = p == 0 ? starts_word_at_byte(bytes, at)
                             : starts_word_after(static_cast<unsigned char>(bytes[at - 1]), static_cast<unsigned char>(bytes[at]));
    if (word_start) total += kWordStart;
    if (p > 0) total += kConsecutive;
  }
  return std::max<int64_t>(total, 1);
}

// Whether a character of the text other than an ASCII one has an ASCII key
// under case folding: U+017F (folds to "s") and U+212A KELVIN SIGN ("k").
bool folds_into_ascii(std::string_view bytes) {
  return bytes.find("\xC5\xBF") != std::string_view::npos || holds_kelvin_sign(bytes);
}

// Steps 1 to 3. `ascii_pattern`, when given, is the pattern's keys as bytes,
// and step 3 then runs on the bytes.
std::optional<int64_t> score_text(LazyText& text, std::string_view bytes, const std::optional<std::string>& ascii_pattern,
                                  const std::u32string& pattern, const std::vector<std::size_t>& failure) {
  const std::size_t m = pattern.size();

  // 1. Earliest end of a subsequence match.
  std::size_t j = 0, end = 0;
  for (std::size_t i = 0; j < m && text.has(i); ++i) {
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
  if (ascii_pattern) {
    if (auto exact = exact_score_in_bytes(bytes, *ascii_pattern, text.folds_case())) best = std::max(best, *exact);
    return best;
  }
  std::optional<std::size_t> exact;
  for (std::size_t i = 0, q = 0; text.has(i); ++i) {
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

}  // namespace

FuzzyMatcher::FuzzyMatcher(std::string_view pattern) {
  decode(pattern, pattern_);
  case_sensitive_ = std::any_of(pattern_.begin(), pattern_.end(), is_upper);
  if (!case_sensitive_) {
    for (char32_t& c : pattern_) c = fold(c);
  }
  if (std::all_of(pattern_.begin(), pattern_.end(), [](char32_t c) { return c < 0x80; })) {
    ascii_pattern_.emplace(pattern_.begin(), pattern_.end());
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
  LazyText text(text_bytes, !case_sensitive_);
  static const std::optional<std::string> kDecoded;
  bool in_bytes = ascii_pattern_ && (case_sensitive_ || !folds_into_ascii(text_bytes));
  return score_text(text, text_bytes, in_bytes ? ascii_pattern_ : kDecoded, pattern_, failure_);
}

}  // namespace brevora::search
