#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"
#include "util/process.h"

namespace brevora::testing {
namespace {

// A test program that cannot make a HOME of its own runs no test, rather
// than run them in the user's HOME.
TEST(TestMain, StopsWhenItCannotMakeItsHome) {
  TempDir dir;
  std::string missing = dir / "missing";
  Result<process::Output> run = process::run({"/proc/" + std::to_string(::getpid()) + "/exe", "--gtest_filter=-*"},
                                             {"", std::chrono::seconds(60), {{"TMPDIR", missing}}});
  ASSERT_TRUE(run) << run.error();
  EXPECT_TRUE(run->exited);
  EXPECT_EQ(run->exit_code, 1) << run->out;
  EXPECT_EQ(run->err, "cannot make the tests' HOME folder " + missing +
                          "/brevora-home-XXXXXX: No such file or directory\n");
  EXPECT_EQ(run->out.find("Running"), std::string::npos) << run->out;
}

}  // namespace
}  // namespace brevora::testing
