/*
 * Checks the regex wrapper. ^ and $ match at each line and \s matches a no-break space. Dot stops
 * at a line feed but spans a multibyte character, and a bad pattern fails to compile.
 */
#include "util/regex.h"

#include <gtest/gtest.h>

namespace brevora::regex {
namespace {

TEST(Regex, MultilineUnicodeSpaceAndFirstReplacement) {
  auto re = Regex::compile(R"(^context:\s*(.*)$)");
  ASSERT_TRUE(re.has_value()) << re.error();
  std::string text = "schema: x\ncontext:\u00a0hello\ncontext: two\n";
  auto m = re->find(text);
  ASSERT_TRUE(m.has_value());
  ASSERT_TRUE(m->groups[0].has_value());
  EXPECT_EQ(text.substr(m->groups[0]->first, m->groups[0]->second - m->groups[0]->first), "hello");
  // The replacement is inserted literally, so $1 is not a group reference here. Only the first
  // match is replaced.
  EXPECT_EQ(re->replace_first(text, "context: $1"), "schema: x\ncontext: $1\ncontext: two\n");
  EXPECT_EQ(re->find_all(text).size(), 2u);
}

TEST(Regex, DotStopsAtLineFeedAndBadPatternFails) {
  auto re = Regex::compile("a.b");
  ASSERT_TRUE(re.has_value());
  EXPECT_FALSE(re->find("a\nb").has_value());
  EXPECT_TRUE(re->find("a\u4e2db").has_value());
  EXPECT_FALSE(Regex::compile("(unclosed").has_value());
}

}  // namespace
}  // namespace brevora::regex
