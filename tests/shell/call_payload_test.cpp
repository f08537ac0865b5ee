/*
 * Tests parse_call_json against the library's json::parse, and read_call_payload's choice between
 * a JSON value and raw bytes. expect_read_as_the_library_reads requires both parsers to accept or
 * reject the same text, and on acceptance to dump identical text. Long cases put strings of 70 KiB
 * and 90 KiB into the text, covering the path where parse_call_json reads long strings itself. One
 * test checks that the longest string takes over the moved-in text's buffer instead of being
 * copied.
 */
#include "shell/call_payload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brevora::shell {
namespace {

using namespace std::string_literals;

// Longer than the literals the library is left to read.
const std::string kLong(70 * 1024, 'x');
// kLonger is longer than kLong, so cases can place the longest string before or after another long
// one.
const std::string kLonger(90 * 1024, 'y');

// A parse as the library does it, and one through parse_call_json, agree on
// whether the text is JSON and, when it is, on the value and its key order.
void expect_read_as_the_library_reads(const std::string& what, const std::string& text) {
  Result<Json> library = json::parse(text);
  std::optional<Json> ours = parse_call_json(text);
  // Acceptance must agree before values are compared; a mismatch stops this case.
  ASSERT_EQ(ours.has_value(), library.has_value()) << what;
  if (ours) {
    // Equal dump text covers both the value and the order of its keys.
    EXPECT_EQ(ours->dump(), library->dump()) << what;
  }
}

TEST(ParseCallJson, ReadsShortTextsAsTheLibrary) {
  // The repeated key case must read as {"a":3,"b":2}; the numbers sit at the edges of the 64-bit
  // unsigned and signed ranges, one past the signed minimum, and the rejecting cases cover an
  // empty text, trailing data, 1e400 and a lone surrogate.
  const std::pair<const char*, std::string> cases[] = {
      {"an object", R"({"filePath":"/p/a.md","content":"# A\n","n":1,"f":1.5,"b":true,"z":null})"},
      {"nested", R"({"a":[1,[2,{"b":[]}],{}],"c":{"d":{"e":"f"}}})"},
      {"a repeated key keeps its first place and last value", R"({"a":1,"b":2,"a":3})"},
      {"numbers", R"([-0,0,18446744073709551615,-9223372036854775808,-9223372036854775809,1e3,2.5E-3])"},
      {"escapes", R"(["\u00e9\u20ac\ud83d\ude00\u0000\"\\\/\b\f\n\r\t"])"},
      {"a scalar", "\"text\""},
      {"a byte order mark", "\xEF\xBB\xBF{}"},
      {"blanks around", " \t\r\n{ \"a\" : [ 1 , 2 ] }\n"},
      {"an empty text", ""},
      {"a trailing comma", R"({"a":1,})"},
      {"more after the value", R"({"a":1} x)"},
      {"a number out of range", "[1e400]"},
      {"an unclosed string", R"({"a":"b)"},
      {"a lone surrogate", R"(["\ud800"])"},
      {"a control byte in a string", "[\"a\x01\"]"},
  };
  for (const auto& [what, text] : cases) expect_read_as_the_library_reads(what, text);
}

TEST(ParseCallJson, ReadsLongTextsAsTheLibrary) {
  const std::string escapes = R"(\n\"\\\/\b\f\r\t\u00e9\u20AC\ud83d\ude00\u0000)";
  // Valid UTF-8 sequences of each length, so a long string with raw multi-byte text must read the
  // same as the library reads it.
  const std::string utf8 = "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\xef\xbf\xbf\x7f";
  // Each rejecting case puts its bad byte, escape or framing error after kLong, so the fault is
  // found inside or after a long string rather than in a short one.
  const std::pair<std::string, std::string> cases[] = {
      {"a long value", R"({"filePath":"/p/a.md","content":")" + kLong + R"("})"},
      {"escapes throughout", R"({"content":")" + escapes + kLong + escapes + kLong + escapes + R"("})"},
      {"UTF-8 throughout", R"({"content":")" + utf8 + kLong + utf8 + R"("})"},
      {"ending in an escaped backslash", R"({"content":")" + kLong + R"(\\","next":"\\"})"},
      {"a long key", R"({")" + kLong + R"(":1,"b":2})"},
      {"a long root", "\"" + kLong + "\""},
      {"two long values, the longer second", R"({"a":")" + kLong + R"(","s":"short","b":")" + kLonger + R"("})"},
      {"two long values, the longer first", R"(["s",")" + kLonger + R"(",")" + kLong + R"(",{"k":"v"}])"},
      {"a long value repeated under one key", R"({"c":")" + kLong + R"(","d":1,"c":")" + kLonger + R"("})"},
      {"a raw control byte", R"({"content":")" + kLong + "\x01\"}"},
      {"a raw tab", R"({"content":")" + kLong + "\t\"}"},
      {"a raw line feed", R"({"content":")" + kLong + "\n\"}"},
      {"an unknown escape", R"({"content":")" + kLong + R"(\x"})"},
      {"a bad hex digit", R"({"content":")" + kLong + R"(\u12G4"})"},
      {"a cut escape", R"({"content":")" + kLong + R"(\u12"})"},
      {"a lone high surrogate", R"({"content":")" + kLong + R"(\ud800x"})"},
      {"a high surrogate before no low one", R"({"content":")" + kLong + R"(\ud800\u0041"})"},
      {"a lone low surrogate", R"({"content":")" + kLong + R"(\udc00"})"},
      {"an overlong form", R"({"content":")" + kLong + "\xc0\x80\"}"},
      {"an overlong three-byte form", R"({"content":")" + kLong + "\xe0\x80\x80\"}"},
      {"an encoded surrogate", R"({"content":")" + kLong + "\xed\xa0\x80\"}"},
      {"above U+10FFFF", R"({"content":")" + kLong + "\xf4\x90\x80\x80\"}"},
      {"a byte no sequence starts with", R"({"content":")" + kLong + "\xf5\x80\x80\x80\"}"},
      {"a lone continuation byte", R"({"content":")" + kLong + "\x80\"}"},
      {"a cut sequence", R"({"content":")" + kLong + "\xe2\x82\"}"},
      {"an unclosed long string", R"({"content":")" + kLong},
      {"an unclosed object", R"({"content":")" + kLong + "\""},
      {"a trailing comma after it", R"([")" + kLong + R"(",])"},
      {"a bad token before it", R"({"a":tru,"content":")" + kLong + R"("})"},
      {"two values in a row", R"({"a":1 ")" + kLong + R"("})"},
  };
  for (const auto& [what, text] : cases) expect_read_as_the_library_reads(what, text);
}

// A whole file sent as one argument is held once: the text it came in
// becomes the argument's value.
TEST(ParseCallJson, TurnsTheTextIntoItsLongestString) {
  // The content string, kLonger plus an escaped newline, is the longest string in the text.
  std::string text = R"({"filePath":"/p/a.md","content":")" + kLonger + R"(\n"})";
  const char* held = text.data();
  // held is taken before the move; only text passed by rvalue can have its buffer reused.
  std::optional<Json> value = parse_call_json(std::move(text));
  ASSERT_TRUE(value.has_value());
  const std::string& content = (*value)["content"].get_ref<const std::string&>();
  EXPECT_EQ(content, kLonger + "\n");
  // The same address shows the value was built in place in the input text, not copied.
  EXPECT_EQ(static_cast<const void*>(content.data()), static_cast<const void*>(held));
}

TEST(ReadCallPayload, TakesJsonOnlyWhenItsTypeAndTextSaySo) {
  struct Case {
    const char* what;
    const char* type;
    std::string body;
    bool is_bytes;
    std::string value;  // the JSON value's text when it is one
  };
  // A missing type counts as JSON, an empty body reads as {}, bytes that are not JSON fall back to
  // is_bytes, and a non-JSON type is bytes even when its text is valid JSON.
  const Case cases[] = {
      {"JSON", "application/json", R"({"a":1})", false, R"({"a":1})"},
      {"JSON with a charset", "application/json; charset=utf-8", R"({"a":1})", false, R"({"a":1})"},
      {"no type", "", R"({"a":1})", false, R"({"a":1})"},
      {"an empty body", "application/json", "", false, "{}"},
      {"another type", "application/octet-stream", R"({"a":1})", true, ""},
      {"no JSON", "application/json", "\x01\x02", true, ""},
      {"a long text", "application/json", R"({"content":")" + kLong + R"("})", false,
       R"({"content":")" + kLong + R"("})"},
  };
  for (const Case& c : cases) {
    Payload payload = read_call_payload(c.type, c.body);
    EXPECT_EQ(payload.is_bytes, c.is_bytes) << c.what;
    if (!c.is_bytes) {
      EXPECT_EQ(payload.value.dump(), c.value) << c.what;
    }
  }
}

}  // namespace
}  // namespace brevora::shell
