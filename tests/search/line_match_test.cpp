#include "search/line_match.h"

#include <gtest/gtest.h>

#include "search/generated_texts.h"
#include "util/text.h"

namespace brevora::search {
namespace {

TEST(LineMatch, FirstLineHoldingTheLowerCasedQuery) {
  struct Case {
    const char* content;
    const char* query;  // as the user typed it
    std::optional<std::size_t> line;
  };
  const Case cases[] = {
      {"one\nTwo Words\nthree", "two words", 1},
      {"one\r\ntwo\r\n", "two", 1},
      {"one\r\ntwo\r\n", "one\r", std::nullopt},  // the CR belongs to the line end
      {"a\nb", "a\nb", std::nullopt},              // no single line holds a line break
      {"ÄRGER\nÉtude", "étude", 1},                // Unicode lower case, not just ASCII
      {"x\nΣΟΦΟΣ", "σοφο", 1},                   // Greek capitals fold too
      {"user here\nand logs there", "user logs", std::nullopt},
      {"", "x", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(first_line_containing(c.content, lowercase(c.query)), c.line) << c.content << " / " << c.query;
  }
}

TEST(LineMatch, ContextIsUpToTwoLinesEachSide) {
  std::vector<std::string_view> lines = {"0", "1", "2", "3", "4"};
  struct Case {
    std::size_t i;
    std::vector<std::string> before, after;
  };
  const Case cases[] = {
      {0, {}, {"1", "2"}}, {1, {"0"}, {"2", "3"}}, {2, {"0", "1"}, {"3", "4"}}, {4, {"2", "3"}, {}},
  };
  for (const Case& c : cases) {
    LineContext got = context_around(lines, c.i);
    EXPECT_EQ(got.before, c.before) << c.i;
    EXPECT_EQ(got.after, c.after) << c.i;
  }
  EXPECT_TRUE(context_around({}, 0).after.empty());
}

// The chosen line and its context as the plain reading gives them: split the
// text into lines, take the first whose lower-case form holds the query.
TEST(LineMatch, ShortcutsAgreeWithSplittingIntoLines) {
  for (const std::string& text : testing::generated_texts()) {
    std::vector<std::string_view> lines = text::lines(text);
    for (const std::string& query : testing::generated_queries()) {
      std::string lowered = lowercase(query);
      std::optional<std::size_t> want;
      for (std::size_t i = 0; i < lines.size() && !want; ++i) {
        if (lowercase(lines[i]).find(lowered) != std::string::npos) want = i;
      }
      auto got = find_first_line(text, lowered);
      ASSERT_EQ(got.has_value(), want.has_value()) << query << " in " << text.substr(0, 80);
      std::size_t index = got ? got->index : 0;
      std::size_t start = got ? got->start : 0;
      if (got) {
        ASSERT_EQ(index, *want) << query << " in " << text.substr(0, 80);
      }
      LineContext expected = context_around(lines, index);
      LineContext context = context_at(text, start);
      ASSERT_EQ(context.before, expected.before) << query << " in " << text.substr(0, 80);
      ASSERT_EQ(context.after, expected.after) << query << " in " << text.substr(0, 80);
    }
  }
}

}  // namespace
}  // namespace brevora::search
