/*
 * Tests open_url using small shell scripts in a temporary folder as the launcher. One script
 * records its arguments, showing that the URL arrives as a single unchanged argument after the
 * launcher's own. Another exits with status 3 to show how a failure is reported, and a missing
 * launcher yields the OS error text.
 */
#include "shell/open_url.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/fs.h"

namespace brevora::shell {
namespace {

using brevora::testing::sh;
using brevora::testing::TempDir;

TEST(OpenUrl, PassesTheTextUnchangedAndReportsTheOpenersStatus) {
  TempDir dir;
  dir.write("record", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/got\"\n");
  dir.write("fail", "#!/bin/sh\nexit 3\n");
  sh("chmod +x '" + dir / "record" + "' '" + dir / "fail" + "'");

  // The first URL holds a space, an ampersand and $(id); the exact match below shows they reach
  // the script as literal text.
  const char* urls[] = {"https://example.com/a b?x=1&y=$(id)", "mailto:someone@example.com", "/plain/path"};
  for (const char* url : urls) {
    Result<void> r = open_url(url, {dir / "record", "open"});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(dir.read("got"), std::string("open\n") + url + "\n");
  }

  Result<void> failed = open_url("https://example.com", {dir / "fail"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Launcher \"" + dir / "fail" + "\" failed with exit status 3");

  Result<void> missing = open_url("https://example.com", {dir / "no-such-opener"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(OpenUrl, RefusesATextThatReadsAsAnOption) {
  TempDir dir;
  dir.write("record", "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\n");
  sh("chmod +x '" + dir / "record" + "'");
  // Texts starting with a dash are refused before any launch, which the absent ran file confirms.
  for (const char* url : {"-", "--help", "-x https://example.com"}) {
    Result<void> r = open_url(url, {dir / "record"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string("Invalid URL: ") + url);
  }
  EXPECT_FALSE(brevora::fs::exists(dir / "ran"));
}

}  // namespace
}  // namespace brevora::shell
