#include "support/as_nobody.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/process.h"

namespace brevora::testing {

bool ran_as_nobody() {
  if (::geteuid() != 0) return false;
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(test->test_suite_name()) + "." + test->name();
  TempDir dir;
  // A copy of the test program in a folder nobody may enter, wherever the
  // checkout lies.
  std::string program = dir / "test-program";
  sh("chmod 1777 '" + dir.path() + "' && cp /proc/" + std::to_string(::getpid()) + "/exe '" + program +
     "' && chmod 755 '" + program + "'");
  // The slowest of these runs a few minutes under the sanitizers on a busy
  // machine; the limit only ends a run that hangs, below the ctest limit of
  // the slowest stage.
  auto run = process::run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", program,
                           "--gtest_filter=" + name},
                          {"", std::chrono::minutes(14), {{"TMPDIR", dir.path()}, {"HOME", dir.path()}}});
  if (!run) {
    ADD_FAILURE() << "setpriv: " << run.error();
    return true;
  }
  bool passed = run->success() && run->out.find("[  PASSED  ] 1 test.") != std::string::npos &&
                run->out.find("[  SKIPPED ]") == std::string::npos;
  EXPECT_TRUE(passed) << name << " as nobody" << (run->timed_out ? " (stopped at the time limit)" : "") << ":\n"
                      << run->out << run->err;
  return true;
}

}  // namespace brevora::testing
