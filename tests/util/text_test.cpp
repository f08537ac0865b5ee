/*
 * Checks the text helpers: line splitting, trimming by Unicode White_Space, lossy UTF-8 repair and
 * the round trip between code points and UTF-8. The tables pin exact edge behaviour, so a change
 * to a helper shows which input it affects.
 */
#include "util/text.h"

#include <gtest/gtest.h>

namespace brevora::text {
namespace {

// A final line feed ends the last line instead of starting an empty one. Only a CR directly before
// LF is dropped; a CR anywhere else stays in the line.
TEST(Text, LinesSplitAtLineFeedWithCrBeforeIt) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\n\n", {"a", ""}},
      {"\n", {""}},
      {"a\r\nb", {"a", "b"}},
      {"a\rb\r\n", {"a\rb"}},
      {"a\r\r\n", {"a\r"}},
      {"a\r", {"a\r"}},
      {"x\n\ny", {"x", "", "y"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (std::string_view l : lines(c.text)) got.emplace_back(l);
    EXPECT_EQ(got, c.want) << testing::PrintToString(c.text);
  }
}

TEST(Text, TrimRemovesEveryWhiteSpaceCharacter) {
  // Every code point of the Unicode White_Space property, from tab through ideographic space.
  const char32_t spaces[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2001, 0x2002,
                             0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029,
                             0x202F, 0x205F, 0x3000};
  for (char32_t c : spaces) {
    std::string s;
    append_utf8(s, c);
    // The space between x and y must survive, since trimming cuts only at the ends.
    std::string padded = s + "x" + s + "y" + s + s;
    EXPECT_EQ(trim(padded), s.empty() ? "" : "x" + s + "y") << std::hex << static_cast<uint32_t>(c);
    EXPECT_EQ(trim_start(padded), "x" + s + "y" + s + s);
    // The text has no trailing space, so trim_end must keep the leading one.
    EXPECT_EQ(trim_end(s + "x"), s + "x");
  }
  // Not White_Space: zero-width space, BOM, the Mongolian vowel separator.
  for (const char* s : {"\u200Bx", "\uFEFFx", "\u180Ex"}) EXPECT_EQ(trim(s), s);
  // Invalid bytes are never trimmed.
  EXPECT_EQ(trim("\xA0x\xA0"), "\xA0x\xA0");
  // A lone 0xC2 could begin U+00A0 but is incomplete, so it is not a space and trimming stops
  // there.
  EXPECT_EQ(trim(" \xC2"), "\xC2");
}

// Each maximal invalid run becomes one U+FFFD. A cut-short sequence gives one replacement, while
// bytes that can never continue a valid sequence give one each.
TEST(Text, LossyUtf8ReplacesMaximalInvalidSubsequences) {
  struct Case {
    std::string bytes;
    std::string want;
  };
  const std::string R = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a" + R + "b"},
      {"\xE2\x82", R},                      // truncated 3-byte sequence: one replacement
      {"\xE2\x82x", R + "x"},
      {"\xF0\x9F\x98", R},                  // truncated 4-byte sequence
      {"\xC0\xAF", R + R},                  // overlong: each byte on its own
      {"\xED\xA0\x80", R + R + R},          // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\x80\x80", R + R},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lossy_utf8(c.bytes), c.want) << testing::PrintToString(c.bytes);
    // Valid input comes back unchanged, so validity is the same as output equalling input.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.want);
  }
}

TEST(Text, DecodeAndEncodeRoundTrip) {
  std::string s = "a\u00e9\u4e2d\U0001F600";
  std::u32string cps = decode_utf8(s);
  ASSERT_EQ(cps.size(), 4u);
  std::string back;
  for (char32_t c : cps) append_utf8(back, c);
  EXPECT_EQ(back, s);
}

}  // namespace
}  // namespace brevora::text
