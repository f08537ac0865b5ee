#include "search/line_match.h"

#include <unicode/ucasemap.h>

#include <algorithm>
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

std::optional<std::size_t> first_line_containing(std::string_view content, std::string_view lowered_query) {
  if (lowered_query.find_first_of("\r\n") != std::string_view::npos) {
    // Such a query cannot be found by one search over the whole text.
    std::vector<std::string_view> all = text::lines(content);
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (lowercase(all[i]).find(lowered_query) != std::string::npos) return i;
    }
    return std::nullopt;
  }
  if (lowered_query.empty()) return content.empty() ? std::nullopt : std::optional<std::size_t>(0);
  // Lower-casing keeps every line feed where it was, and a query without line
  // breaks found in the whole text lies within one line.
  std::string lowered = lowercase(content);
  std::size_t at = lowered.find(lowered_query);
  if (at == std::string::npos) return std::nullopt;
  return static_cast<std::size_t>(std::count(lowered.begin(), lowered.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

LineContext context_around(const std::vector<std::string_view>& lines, std::size_t i) {
  LineContext out;
  for (std::size_t k = i >= 2 ? i - 2 : 0; k < i && k < lines.size(); ++k) out.before.emplace_back(lines[k]);
  for (std::size_t k = i + 1; k <= i + 2 && k < lines.size(); ++k) out.after.emplace_back(lines[k]);
  return out;
}

}  // namespace brevora::search
