#include "search/line_match.h"

#include <unicode/ucasemap.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "util/text.h"

namespace brevora::search {
namespace {

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string lowercase(std::string_view text) {
  if (is_ascii(text)) return text::to_lower_ascii(text);
  std::string valid = text::is_valid_utf8(text) ? std::string(text) : text::lossy_utf8(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status),
                                                           &ucasemap_close);
  if (U_FAILURE(status)) return valid;
  std::string out(valid.size() + 16, '\0');
  int32_t length = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), valid.data(),
                                        static_cast<int32_t>(valid.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    out.assign(static_cast<std::size_t>(length), '\0');
    length = ucasemap_utf8ToLower(map.get(), out.data(), length, valid.data(), static_cast<int32_t>(valid.size()),
                                  &status);
  }
  if (U_FAILURE(status)) return valid;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

namespace {

// The code points whose lower-case forms hold ASCII characters: U+0130
// ("i" and a combining dot) and U+212A KELVIN SIGN ("k"). Without them, the
// lower-case form of a text keeps every ASCII character at its byte offset
// (letters lowered) and turns nothing else into ASCII.
bool lowers_into_ascii(std::string_view content) {
  return content.find("\xC4\xB0") != std::string_view::npos || holds_kelvin_sign(content);
}

// The line that holds byte `offset` (not a line feed itself).
LinePosition line_of(std::string_view content, std::size_t offset) {
  std::size_t lf = content.rfind('\n', offset);
  std::size_t start = lf == std::string_view::npos ? 0 : lf + 1;
  auto count = std::count(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(start), '\n');
  return {static_cast<std::size_t>(count), start};
}

}  // namespace

bool holds_kelvin_sign(std::string_view text) {
  for (std::size_t at = text.find("\x84\xAA"); at != std::string_view::npos; at = text.find("\x84\xAA", at + 1)) {
    if (at > 0 && text[at - 1] == '\xE2') return true;
  }
  return false;
}

std::size_t find_ascii(std::string_view text, std::string_view needle, bool fold_case, std::size_t from) {
  if (needle.empty() || needle.size() > text.size()) return std::string_view::npos;
  const std::size_t last = text.size() - needle.size();
  const char lower = needle[0];
  const char upper = fold_case && lower >= 'a' && lower <= 'z' ? static_cast<char>(lower - 32) : lower;
  // The next place of each form of the first character, found with memchr.
  auto next = [&](char c, std::size_t at) -> std::size_t {
    if (at > last) return std::string_view::npos;
    const void* hit = std::memchr(text.data() + at, c, last + 1 - at);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) : std::string_view::npos;
  };
  std::size_t next_lower = next(lower, from);
  std::size_t next_upper = upper == lower ? std::string_view::npos : next(upper, from);
  while (true) {
    std::size_t at = std::min(next_lower, next_upper);
    if (at == std::string_view::npos) return at;
    std::size_t k = 1;
    while (k < needle.size()) {
      char c = text[at + k];
      if (fold_case && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      if (c != needle[k]) break;
      ++k;
    }
    if (k == needle.size()) return at;
    if (at == next_lower) next_lower = next(lower, at + 1);
    if (at == next_upper) next_upper = next(upper, at + 1);
  }
}

std::optional<LinePosition> find_first_line(std::string_view content, std::string_view lowered_query) {
  if (lowered_query.find_first_of("\r\n") != std::string_view::npos) {
    // Such a query cannot be found by one search over the whole text.
    std::vector<std::string_view> all = text::lines(content);
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (lowercase(all[i]).find(lowered_query) != std::string::npos) {
        return LinePosition{i, static_cast<std::size_t>(all[i].data() - content.data())};
      }
    }
    return std::nullopt;
  }
  if (lowered_query.empty()) return content.empty() ? std::nullopt : std::optional<LinePosition>(LinePosition{});
  // A query without line breaks found in the whole text lies within one line.
  if (is_ascii(lowered_query) && !lowers_into_ascii(content)) {
    std::size_t at = find_ascii(content, lowered_query, true);
    if (at == std::string_view::npos) return std::nullopt;
    return line_of(content, at);
  }
  // Lower-casing keeps every line feed, so the line is counted in the lowered text.
  std::string lowered = lowercase(content);
  std::size_t at = lowered.find(lowered_query);
  if (at == std::string::npos) return std::nullopt;
  std::size_t index = static_cast<std::size_t>(std::count(lowered.begin(), lowered.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
  std::size_t start = 0;
  for (std::size_t k = 0; k < index; ++k) start = content.find('\n', start) + 1;
  return LinePosition{index, start};
}

std::optional<std::size_t> first_line_containing(std::string_view content, std::string_view lowered_query) {
  auto found = find_first_line(content, lowered_query);
  if (!found) return std::nullopt;
  return found->index;
}

LineContext context_around(const std::vector<std::string_view>& lines, std::size_t i) {
  LineContext out;
  for (std::size_t k = i >= 2 ? i - 2 : 0; k < i && k < lines.size(); ++k) out.before.emplace_back(lines[k]);
  for (std::size_t k = i + 1; k <= i + 2 && k < lines.size(); ++k) out.after.emplace_back(lines[k]);
  return out;
}

LineContext context_at(std::string_view content, std::size_t line_start) {
  LineContext out;
  // Before: the (up to) two lines that end just before line_start.
  std::size_t end = line_start;  // one past the line feed of the line before
  for (int k = 0; k < 2 && end > 0; ++k) {
    std::size_t lf = end - 1;  // content[lf] == '\n'
    std::size_t begin = lf == 0 ? 0 : content.rfind('\n', lf - 1);
    begin = (lf == 0 || begin == std::string_view::npos) ? 0 : begin + 1;
    std::size_t stop = lf > begin && content[lf - 1] == '\r' ? lf - 1 : lf;
    out.before.insert(out.before.begin(), std::string(content.substr(begin, stop - begin)));
    end = begin;
  }
  // After: the lines that follow the chosen one, as far as they exist.
  std::size_t lf = content.find('\n', line_start);
  for (int k = 0; k < 2 && lf != std::string_view::npos && lf + 1 < content.size(); ++k) {
    std::size_t begin = lf + 1;
    lf = content.find('\n', begin);
    if (lf == std::string_view::npos) {
      out.after.emplace_back(content.substr(begin));
      break;
    }
    std::size_t stop = lf > begin && content[lf - 1] == '\r' ? lf - 1 : lf;
    out.after.emplace_back(content.substr(begin, stop - begin));
  }
  return out;
}

}  // namespace brevora::search
