#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevora::search {

// The Unicode lower-case form of a text (full case mapping, root locale).
// Bytes that are not UTF-8 become U+FFFD.
std::string lowercase(std::string_view text);

// The index (from 0) of the first line of `content` whose lower-case form
// contains `lowered_query`, or none. Lines are split at "\n", a "\r" before
// it removed.
std::optional<std::size_t> first_line_containing(std::string_view content, std::string_view lowered_query);

// A chosen line with up to two lines of context on each side.
struct LineContext {
  std::vector<std::string> before;  // lines i-2 and i-1 as far as they exist
  std::vector<std::string> after;   // lines i+1 and i+2 as far as they exist
};
LineContext context_around(const std::vector<std::string_view>& lines, std::size_t i);

}  // namespace brevora::search
