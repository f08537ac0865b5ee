#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Finding a query's line in a text, and the lines around it; pure functions, any thread may call them.

namespace brevora::search {

// The Unicode lower-case form of a text (full case mapping, root locale).
// Bytes that are not UTF-8 become U+FFFD.
std::string lowercase(std::string_view text);

// The first byte offset at or after `from` where the ASCII `needle` occurs in
// `text`; with `fold_case` the needle is in lower case and the text's ASCII
// letters are compared in lower case. npos when there is none.
std::size_t find_ascii(std::string_view text, std::string_view needle, bool fold_case, std::size_t from = 0);

// Whether `text` holds U+212A KELVIN SIGN, whose lower-case and folded forms
// are both the ASCII "k". Looks for its rare last two bytes first, not for
// the lead byte it shares with common punctuation.
bool holds_kelvin_sign(std::string_view text);

// A line of a text: its index (from 0) and the byte offset where it starts.
struct LinePosition {
  std::size_t index = 0;
  std::size_t start = 0;
};

// The first line of `content` whose lower-case form contains
// `lowered_query`, or none. Lines are split at "\n", a "\r" before it
// removed. An ASCII query is found without lower-casing the whole text.
std::optional<LinePosition> find_first_line(std::string_view content, std::string_view lowered_query);

// The index of that line.
std::optional<std::size_t> first_line_containing(std::string_view content, std::string_view lowered_query);

// A chosen line with up to two lines of context on each side.
struct LineContext {
  std::vector<std::string> before;  // lines i-2 and i-1 as far as they exist
  std::vector<std::string> after;   // lines i+1 and i+2 as far as they exist
};
LineContext context_around(const std::vector<std::string_view>& lines, std::size_t i);
// The same for the line of `content` that starts at byte `line_start` (0 or
// just after a "\n"), without splitting the rest of the text.
LineContext context_at(std::string_view content, std::size_t line_start);

}  // namespace brevora::search
