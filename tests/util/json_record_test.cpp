#include "util/json_record.h"

#include <gtest/gtest.h>

namespace brevora::json {
namespace {

// Each field gives a name and type, then optionally whether it is required and its default, so
// order may be absent and reads as 0.
const RecordSpec kItem{"struct TodoItem",
                       {{"id", FieldType::kString},
                        {"text", FieldType::kString},
                        {"completed", FieldType::kBool},
                        {"created_at", FieldType::kU64},
                        {"order", FieldType::kI32, false, 0}}};
const RecordSpec kFile{"struct TodoFile", {{"todos", FieldType::kRecordList, true, nullptr, &kItem}}};

TEST(Json, RecordFromObjectSkipsUnknownAndDefaults) {
  // Fields arrive out of order, and an unknown key with nested content is skipped.
  auto r = read_record_text(
      R"({"todos":[{"text":"t","id":"1","extra":{"deep":[1,2]},"completed":false,"created_at":5}]})", kFile);
  ASSERT_TRUE(r.has_value()) << r.error();
  // The output follows the spec's field order and fills the missing order with its default.
  EXPECT_EQ(compact(*r), R"({"todos":[{"id":"1","text":"t","completed":false,"created_at":5,"order":0}]})");
}

TEST(Json, RecordFromPositionalArray) {
  // Array elements map to fields by position: the first item stops after four, leaving order at
  // its default, and the second gives all five.
  auto r = read_record_text(R"({"todos":[["1","t",true,7],["2","u",false,8,-3]]})", kFile);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ((*r)["todos"][0]["order"], 0);
  EXPECT_EQ((*r)["todos"][1]["order"], -3);
  EXPECT_EQ((*r)["todos"][1]["id"], "2");
}

TEST(Json, ReasonsNameTheFieldAndPosition) {
  struct Case {
    std::string text;
    std::string reason;
  };
  const Case cases[] = {
      {R"({"todos":[{"id":"1","id":"2","text":"t","completed":false,"created_at":5}]})",
       "duplicate field `id` at line 1 column 21"},
      {"{\"todos\":[\n{\"id\":\"1\",\"text\":\"t\",\"completed\":false}]}", "missing field `created_at` at line 2 column 39"},
      {R"({"todos":[{"id":1,"text":"t","completed":false,"created_at":5}]})",
       "invalid type: integer `1`, expected a string at line 1 column 17"},
      {R"({"todos":[["1","t"]]})", "invalid length 2, expected struct TodoItem with 5 elements at line 1 column 19"},
      {R"({"todos":{}})", "invalid type: map, expected a sequence at line 1 column 10"},
      {R"({"todos":[{"id":"1","text":"t","completed":false,"created_at":5,"order":3000000000}]})",
       "invalid value: integer `3000000000`, expected i32 at line 1 column 73"},
      {R"({})", "missing field `todos` at line 1 column 2"},
      {R"({"x":1,"x":2,"todos":[]})", "duplicate field `x` at line 1 column 8"},
  };
  for (const Case& c : cases) {
    auto r = read_record_text(c.text, kFile);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.reason) << c.text;
  }
}

TEST(Json, SyntaxErrorsAreNamedAtTheOffendingCharacter) {
  struct Case {
    std::string text;
    std::string reason;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {" \n", "EOF while parsing a value at line 2 column 1"},
      {R"({"todos": )", "EOF while parsing a value at line 1 column 11"},
      {R"({"todos": [)", "EOF while parsing a list at line 1 column 12"},
      {R"({"todos": [])", "EOF while parsing an object at line 1 column 13"},
      {R"({"todos")", "EOF while parsing an object at line 1 column 9"},
      {R"({"tod)", "EOF while parsing a string at line 1 column 6"},
      {R"({"x": nul)", "EOF while parsing a value at line 1 column 10"},
      {R"({"todos": []} x)", "trailing characters at line 1 column 15"},
      {R"({"todos": []}{})", "trailing characters at line 1 column 14"},
      {"{\n  \"todos\": [\n  ]\n}\r\n,", "trailing characters at line 5 column 1"},
      {"\xEF\xBB\xBF{\"todos\": []}", "expected value at line 1 column 1"},
      {" \xEF\xBB\xBF{\"todos\": []}", "expected value at line 1 column 2"},
      {R"({"todos": [],})", "trailing comma at line 1 column 13"},
      {R"([[],])", "trailing comma at line 1 column 4"},
      {R"({"todos" []})", "expected `:` at line 1 column 10"},
      {R"({"todos": [] "x": 1})", "expected `,` or `}` at line 1 column 14"},
      {R"({"x": [1 2], "todos": []})", "expected `,` or `]` at line 1 column 10"},
      {R"({todos: []})", "key must be a string at line 1 column 2"},
      {R"({"todos": tru})", "expected ident at line 1 column 14"},
      {R"({"x": -x, "todos": []})", "invalid number at line 1 column 8"},
      {R"({"x": 1.e5, "todos": []})", "invalid number at line 1 column 9"},
      {R"({"x": 1e400, "todos": []})", "number out of range at line 1 column 7"},
      {R"({"x": "a\qb", "todos": []})", "invalid escape at line 1 column 10"},
      {R"({"x": "\ud800", "todos": []})", "lone leading surrogate in hex escape at line 1 column 14"},
      {"{\"x\": \"a\tb\", \"todos\": []}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
      // Columns count characters, not bytes.
      {"{\"\u00e9\": 1, \"\u00e9\": 2, \"todos\": []}", "duplicate field `\u00e9` at line 1 column 10"},
      // The first problem is the one reported, whatever follows it.
      {R"({"todos": 5, x)", "invalid type: integer `5`, expected a sequence at line 1 column 11"},
  };
  for (const Case& c : cases) {
    auto r = read_record_text(c.text, kFile);
    // A text that reads is turned into "read", so it cannot match any expected reason.
    EXPECT_EQ(r.has_value() ? "read" : r.error(), c.reason) << c.text;
  }
}

TEST(Json, RecordCountsAndRanges) {
  // With no flag given, the field is required, as the missing-field cases above show.
  const RecordSpec one{"struct One", {{"version", FieldType::kU32}}};
  struct Case {
    std::string text;
    std::string reason;  // "" when the text reads
  };
  // u32 accepts up to 4294967295 and refuses floats even when they are whole. A positional array
  // is read for exactly as many elements as the record has, so a further element shows up as
  // trailing characters at its comma (column 4). A comma before the closing bracket is reported at
  // the comma itself, even across a line break.
  const Case cases[] = {
      {R"({"version":4294967295})", ""},
      {R"({"version":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 12"},
      {R"({"version":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 12"},
      {R"({"version":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 12"},
      {R"([])", "invalid length 0, expected struct One with 1 element at line 1 column 2"},
      {R"([1,2])", "trailing characters at line 1 column 4"},
      {R"([1,2,])", "trailing characters at line 1 column 4"},
      {R"([1,])", "trailing comma at line 1 column 3"},
      {"[1,\n ]", "trailing comma at line 1 column 3"},
  };
  for (const Case& c : cases) {
    auto r = read_record_text(c.text, one);
    EXPECT_EQ(r.has_value() ? "" : r.error(), c.reason) << c.text;
  }
  // Reading from a parsed value, surplus elements give a different reason with no position.
  auto surplus = read_record_value(Json::parse(R"(["1","t",true,1,2,3])"), kItem);
  EXPECT_EQ(surplus.error(), "invalid length 6, expected fewer elements in array");
}

TEST(Json, RecordFromValueHasNoPosition) {
  // Parsed values carry no text positions, so the reasons end without a line and column.
  auto ok = read_record_value(Json::parse(R"({"id":"1","text":"t","completed":true,"created_at":1})"), kItem);
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ((*ok)["order"], 0);
  auto bad = read_record_value(Json::parse(R"({"id":"1","text":"t","completed":"yes","created_at":1})"), kItem);
  EXPECT_EQ(bad.error(), "invalid type: string \"yes\", expected a boolean");
  auto missing = read_record_value(Json::parse(R"({"id":"1","text":"t","completed":true})"), kItem);
  EXPECT_EQ(missing.error(), "missing field `created_at`");
  // A scalar where a record is expected is reported using the spec's name.
  auto scalar = read_record_value(Json("x"), kItem);
  EXPECT_EQ(scalar.error(), "invalid type: string \"x\", expected struct TodoItem");
}

}  // namespace
}  // namespace brevora::json
