#include "support/as_nobody.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <iostream>
#include <vector>

#include "support/temp_dir.h"
#include "util/process.h"

namespace brevora::testing {

namespace {

// Mounts an empty folder that no one but root may enter over each folder
// named before "--", then runs the command after it. Run in a mount
// namespace of its own, the mounts end with it.
constexpr const char* kHideThenRun =
    "while [ \"$1\" != -- ]; do mount -t tmpfs -o mode=0,size=4k brevora-hidden \"$1\" || exit 125; shift; done; "
    "shift; exec \"$@\"";

// The folders a run as nobody must not reach: the checkout, and the build
// folder when it lies elsewhere.
std::vector<std::string> hidden_folders() {
  std::vector<std::string> folders{BREVORA_SOURCE_DIR};
  const std::string build = BREVORA_BINARY_DIR;
  if (build != folders[0] && !build.starts_with(folders[0] + "/")) folders.push_back(build);
  return folders;
}

// Empty when this process may make a mount namespace (root without the
// right to mount, as in some containers, may not); otherwise why not.
const std::string& cannot_hide() {
  static const std::string reason = [] {
    auto probe = process::run({"unshare", "--mount", "--propagation", "private", "true"}, {});
    if (!probe) return "unshare: " + probe.error();
    if (!probe->success()) return "unshare --mount: " + probe->err;
    return std::string();
  }();
  return reason;
}

}  // namespace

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
  // The checkout is hidden from the run, so that a test that reaches into it
  // fails here, and not only where the checkout lies in a folder nobody may
  // enter. The run starts in its own folder, as the parent's working folder
  // may lie in the checkout.
  std::vector<std::string> argv{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", program,
                                "--gtest_filter=" + name};
  if (cannot_hide().empty()) {
    std::vector<std::string> hide{"unshare", "--mount", "--propagation", "private", "sh", "-c", kHideThenRun, "sh"};
    for (const std::string& folder : hidden_folders()) hide.push_back(folder);
    hide.push_back("--");
    argv.insert(argv.begin(), hide.begin(), hide.end());
  } else {
    std::cerr << "note: the checkout is not hidden from " << name << " as nobody (" << cannot_hide() << ")\n";
  }
  // The slowest of these runs a few minutes under the sanitizers on a busy
  // machine; the limit only ends a run that hangs, below the ctest limit of
  // the slowest stage.
  auto run = process::run(argv, {dir.path(), std::chrono::minutes(14), {{"TMPDIR", dir.path()}, {"HOME", dir.path()}}});
  if (!run) {
    ADD_FAILURE() << argv[0] << ": " << run.error();
    return true;
  }
  bool passed = run->success() && run->out.find("[  PASSED  ] 1 test.") != std::string::npos &&
                run->out.find("[  SKIPPED ]") == std::string::npos;
  EXPECT_TRUE(passed) << name << " as nobody" << (run->timed_out ? " (stopped at the time limit)" : "") << ":\n"
                      << run->out << run->err;
  return true;
}

}  // namespace brevora::testing
