#pragma once

#include <string>
#include <string_view>
#include <vector>

// Unicode text helpers: line splitting, white space, UTF-8 checks and conversions; any thread may call these.

namespace brevora::text {

// Splits a text into lines: at every line feed, with a carriage return
// directly before the line feed belonging to the line end. A final line
// without a line feed counts; a text ending in a line feed has no empty line
// after it; an empty text has no lines. The views point into `text`.
std::vector<std::string_view> lines(std::string_view text);

// True for the code points with the Unicode White_Space property.
bool is_white_space(char32_t c);

// Removes Unicode White_Space from both ends, the start or the end. Bytes that
// are not valid UTF-8 are never white space.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// True when `s` is well-formed UTF-8 (no overlongs, surrogates or values
// above U+10FFFF).
bool is_valid_utf8(std::string_view s);

// Converts bytes to UTF-8, replacing each maximal invalid subsequence with
// U+FFFD, as names and paths are turned into text.
std::string lossy_utf8(std::string_view bytes);

// Decodes well-formed UTF-8 into code points; invalid sequences yield U+FFFD
// per maximal subsequence.
std::u32string decode_utf8(std::string_view s);

// Encodes one code point (appended to `out`).
void append_utf8(std::string& out, char32_t c);

// ASCII-only case changes; other bytes are kept.
std::string to_lower_ascii(std::string_view s);

// Replaces every occurrence of `from` (not empty) with `to`.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);

}  // namespace brevora::text
