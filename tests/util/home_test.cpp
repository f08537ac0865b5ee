/*
 * Checks that home_dir uses HOME when it holds an absolute path and falls back to password_home
 * otherwise, including when HOME is unset.
 */
#include "util/home.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace brevora::home {
namespace {

TEST(Home, HomeVariableFirstThenPasswordDatabase) {
  // Saved so the real value can be put back at the end.
  std::string saved = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", "/some/where", 1);
  EXPECT_EQ(home_dir(), "/some/where");
  for (const char* unusable : {"", "relative/home", "~"}) {
    ::setenv("HOME", unusable, 1);
    EXPECT_EQ(home_dir(), password_home()) << unusable;
  }
  ::unsetenv("HOME");
  EXPECT_EQ(home_dir(), password_home());
  ASSERT_TRUE(password_home().has_value());  // every test user has an entry
  ::setenv("HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace brevora::home
