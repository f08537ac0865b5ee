/*
 * Checks the JSON writers. compact and pretty keep object fields in insertion order. compact's own
 * string escaping must match the library's single-line dump, with invalid UTF-8 replaced.
 * invalid_type builds error text naming the kind of value it found. The comparison with the
 * library runs over fixed edge-case texts, both as values and as keys, plus 2000 random strings
 * made from pieces picked for escaping and UTF-8 edge cases.
 */
#include "util/json.h"

#include <gtest/gtest.h>

#include <random>

namespace brevora::json {
namespace {

// Field order is the order of insertion, not alphabetical, so zeta comes first. Pretty indents by
// two spaces and keeps an empty array as [] on one line.
TEST(Json, WritersKeepFieldOrder) {
  Json v = Json::object();
  v["zeta"] = 1;
  v["alpha"] = Json::array({"x", nullptr});
  v["empty"] = Json::array();
  EXPECT_EQ(compact(v), R"({"zeta":1,"alpha":["x",null],"empty":[]})");
  EXPECT_EQ(pretty(v), "{\n  \"zeta\": 1,\n  \"alpha\": [\n    \"x\",\n    null\n  ],\n  \"empty\": []\n}");
  EXPECT_EQ(compact(Json("tab\there \u00e9 \x01")), "\"tab\\there \u00e9 \\u0001\"");
}

// compact writes strings itself; every text and value must come out as the
// library writes it, the replacement of bytes that are not UTF-8 included.
TEST(Json, CompactWritesWhatTheLibraryWrites) {
  // The reference output is dump with indent -1 (one line), ensure_ascii false so non-ASCII stays
  // raw, and invalid UTF-8 replaced instead of throwing.
  auto library = [](const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); };
  const std::string texts[] = {
      "",
      "plain",
      "quote \" backslash \\ slash /",
      std::string("\0\x01\x07\b\t\n\v\f\r\x1b\x1f\x20\x7f", 14),
      "\u00e9 \u4e2d\u6587 \U0001F600 \u2028",
      "<mark>Requirement</mark>: ...",
      "\xff",                  // a stray byte
      "ab\xc3",                // a sequence cut short at the end
      "\xc0\xaf overlong",     // an overlong form
      "\xed\xa0\x80 surrogate",
      "\xf4\x90\x80\x80 above U+10FFFF",
      "ok \xe2\x82 cut \xe2\x82\xac euro",
  };
  for (const std::string& t : texts) {
    EXPECT_EQ(compact(Json(t)), library(Json(t))) << testing::PrintToString(t);
    Json keyed = Json::object();
    // Keys are escaped too, so each text is checked in key position as well as value position.
    keyed[t] = t;
    EXPECT_EQ(compact(keyed), library(keyed)) << testing::PrintToString(t);
  }
  // The non-string values include the largest unsigned 64-bit integer, a double with no exact
  // binary form, a huge exponent and nested empty containers.
  Json mixed = {{"n", -3}, {"u", 18446744073709551615ull}, {"f", 0.1}, {"big", 1e300}, {"b", true},
                {"z", nullptr}, {"list", Json::array({1.5, "x", Json::object(), Json::array()})}};
  EXPECT_EQ(compact(mixed), library(mixed));

  // Random texts drawn mostly from the bytes that matter.
  std::mt19937 random(20261216);
  const std::string pieces[] = {"a", " ", "\"", "\\", "\n", "\x01", "\x7f", "\xc3\xa9", "\xe4\xb8\xad",
                                "\xf0\x9f\x98\x80", "\xc3", "\x80", "\xff", "\xed\xbf\xbf", "<mark>"};
  for (int n = 0; n < 2000; ++n) {
    std::string t;
    // Each text has 0 to 11 pieces. Lone lead and continuation bytes among the pieces make random
    // joins mix cut, stray and valid sequences.
    int length = static_cast<int>(random() % 12);
    for (int k = 0; k < length; ++k) t += pieces[random() % std::size(pieces)];
    // ASSERT stops at the first mismatch, so a failure is reported once instead of for every later
    // text.
    ASSERT_EQ(compact(Json::array({t})), library(Json::array({t}))) << testing::PrintToString(t);
  }
}

// For scalars, the value found is quoted in backticks. Null and sequences get only their kind.
TEST(Json, DescribeValues) {
  EXPECT_EQ(invalid_type(Json(5), "a string"), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(invalid_type(Json(nullptr), "a string"), "invalid type: null, expected a string");
  EXPECT_EQ(invalid_type(Json(1.5), "a boolean"), "invalid type: floating point `1.5`, expected a boolean");
  EXPECT_EQ(invalid_type(Json::array(), "a string"), "invalid type: sequence, expected a string");
  EXPECT_EQ(invalid_type(Json(true), "a string"), "invalid type: boolean `true`, expected a string");
}

}  // namespace
}  // namespace brevora::json
