#include "search/line_match.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace brevora::search
