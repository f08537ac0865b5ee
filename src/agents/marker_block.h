#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

// The OpenSpec block between the start and end markers of an instruction file; pure functions, any thread may call them.

namespace brevora::agents {

// The byte range of the first marked block of a text: from the first start
// marker to the end of the first end marker after it; nullopt when either
// is missing.
std::optional<std::pair<std::size_t, std::size_t>> find_marked_block(std::string_view text);

// The text with its first marked block replaced by `block`; nullopt when it
// has none. Everything outside the old block stays byte for byte.
std::optional<std::string> replace_marked_block(std::string_view text, std::string_view block);

// `block`, its line end, an empty line, then the user's instruction text
// unchanged.
std::string prepend_block(std::string_view text, std::string_view block);

// The text without its first marked block, undoing prepend_block when the
// block stands first; nullopt when it has no block.
std::optional<std::string> remove_marked_block(std::string_view text);

}  // namespace brevora::agents
