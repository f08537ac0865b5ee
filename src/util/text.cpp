/*
 * Splits text into lines, trims Unicode white space, checks and repairs UTF-8, decodes to code
 * points, lowercases ASCII and replaces substrings. The functions are independent of one another.
 * The UTF-8 walks use ICU's U8 macros, which take int32_t offsets, so size_of casts a view's size
 * to that type.
 */
#include "util/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace brevora::text {

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      out.push_back(text.substr(start));
      break;
    }
    std::size_t end = lf;
    // A carriage return is dropped only directly before the line feed: "a\r\nb" gives "a" then
    // "b".
    if (end > start && text[end - 1] == '\r') --end;
    out.push_back(text.substr(start, end - start));
    start = lf + 1;
  }
  return out;
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

namespace {

int32_t size_of(std::string_view s) { return static_cast<int32_t>(s.size()); }

}  // namespace

std::string_view trim_start(std::string_view s) {
  int32_t i = 0;
  while (i < size_of(s)) {
    int32_t next = i;
    UChar32 cp;
    U8_NEXT(s.data(), next, size_of(s), cp);
    // U8_NEXT gives a negative cp for an ill-formed sequence, which stops the trim like any other
    // non-space. `i` only moves on success, so it stays at the first byte that is kept.
    if (cp < 0 || !u_isUWhiteSpace(cp)) break;
    i = next;
  }
  return s.substr(static_cast<std::size_t>(i));
}

std::string_view trim_end(std::string_view s) {
  int32_t end = size_of(s);
  while (end > 0) {
    int32_t start = end;
    UChar32 cp;
    // U8_PREV moves `start` back to the first byte of the code point that ends at `end`.
    U8_PREV(s.data(), 0, start, cp);
    if (cp < 0 || !u_isUWhiteSpace(cp)) break;
    end = start;
  }
  return s.substr(0, static_cast<std::size_t>(end));
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

bool is_valid_utf8(std::string_view s) {
  int32_t i = 0;
  while (i < size_of(s)) {
    UChar32 cp;
    U8_NEXT(s.data(), i, size_of(s), cp);
    if (cp < 0) return false;
  }
  return true;
}

void append_utf8(std::string& out, char32_t c) {
  char bytes[U8_MAX_LENGTH];
  int32_t n = 0;
  // U8_MAX_LENGTH bytes are the most that one code point takes.
  U8_APPEND_UNSAFE(bytes, n, c);
  out.append(bytes, static_cast<std::size_t>(n));
}

std::string lossy_utf8(std::string_view bytes) {
  // Valid input is copied whole, without being re-encoded.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  int32_t i = 0;
  while (i < size_of(bytes)) {
    UChar32 cp;
    U8_NEXT_OR_FFFD(bytes.data(), i, size_of(bytes), cp);
    append_utf8(out, static_cast<char32_t>(cp));
  }
  return out;
}

std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  // Each byte yields at most one code point.
  out.reserve(s.size());
  int32_t i = 0;
  while (i < size_of(s)) {
    UChar32 cp;
    U8_NEXT_OR_FFFD(s.data(), i, size_of(s), cp);
    out.push_back(static_cast<char32_t>(cp));
  }
  return out;
}

std::string to_lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t hit = s.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos));
    out.append(to);
    // The search resumes past the match, so a `to` that contains `from` is not matched again:
    // replace_all("aa", "a", "aa") gives "aaaa".
    pos = hit + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

}  // namespace brevora::text
