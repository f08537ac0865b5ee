#include "support/own_mounts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/process.h"

namespace brevora::testing {

namespace {

// Set in the environment of the child that runs the test in its namespace.
constexpr const char* kInsideVariable = "BREVORA_TEST_OWN_MOUNTS";

// The unshare(1) arguments that make a private mount namespace for this
// user, or none with the reason in `why`.
std::vector<std::string> namespace_command(std::string& why) {
  std::vector<std::string> command{"unshare"};
  if (::geteuid() != 0) command.insert(command.end(), {"--user", "--map-root-user"});
  command.insert(command.end(), {"--mount", "--propagation", "private"});
  std::vector<std::string> probe = command;
  probe.push_back("true");
  auto ran = process::run(probe, {});
  if (!ran) {
    why = "unshare: " + ran.error();
    return {};
  }
  if (!ran->success()) {
    why = "unshare cannot make a mount namespace here: " + ran->err;
    return {};
  }
  return command;
}

}  // namespace

OwnMounts run_with_own_mounts(std::string& why) {
  if (const char* inside = std::getenv(kInsideVariable); inside && std::string(inside) == "1") {
    return OwnMounts::kInside;
  }
  std::vector<std::string> argv = namespace_command(why);
  if (argv.empty()) return OwnMounts::kUnavailable;
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(test->test_suite_name()) + "." + test->name();
  // By its path: in a user namespace of its own, the child may not follow /proc/<pid>/exe.
  auto program = fs::canonical("/proc/self/exe");
  if (!program) {
    ADD_FAILURE() << "the test program's path: " << program.error();
    return OwnMounts::kRan;
  }
  argv.push_back(*program);
  argv.push_back("--gtest_filter=" + name);
  process::Options options;
  options.time_limit = std::chrono::minutes(14);  // ends only a run that hangs
  options.env[kInsideVariable] = "1";
  auto run = process::run(argv, options);
  if (!run) {
    ADD_FAILURE() << argv[0] << ": " << run.error();
    return OwnMounts::kRan;
  }
  bool passed = run->success() && run->out.find("[  PASSED  ] 1 test.") != std::string::npos &&
                run->out.find("[  SKIPPED ]") == std::string::npos;
  EXPECT_TRUE(passed) << name << " in its own mount namespace" << (run->timed_out ? " (stopped at the time limit)" : "")
                      << ":\n"
                      << run->out << run->err;
  return OwnMounts::kRan;
}

void mount_tmpfs(const std::string& at, const std::string& size) {
  sh("mount -t tmpfs -o size=" + size + " brevora-test '" + at + "'");
}

}  // namespace brevora::testing
