#include "util/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/temp_dir.h"
#include "util/fs.h"

namespace brevora::process {
namespace {

using brevora::testing::TempDir;

std::string text_of(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  return line;
}

TEST(Process, CapturesLargeStdoutAndStderrTogether) {
  // Both streams well beyond a 64 KiB pipe buffer, interleaved.
  auto out = run({"sh", "-c", "i=0; while [ $i -lt 3000 ]; do echo out-line-$i-padding-padding-padding; "
                              "echo err-line-$i-padding-padding-padding >&2; i=$((i+1)); done"});
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_TRUE(out->success());
  EXPECT_GT(out->out.size(), 100000u);
  EXPECT_GT(out->err.size(), 100000u);
  EXPECT_NE(out->out.find("out-line-2999-"), std::string::npos);
  EXPECT_EQ(out->out.find("err-line"), std::string::npos);
}

TEST(Process, StdinIsEmptyAndExitCodeIsKept) {
  auto out = run({"sh", "-c", "cat; echo done; exit 3"});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->out, "done\n");
  EXPECT_TRUE(out->exited);
  EXPECT_EQ(out->exit_code, 3);
  EXPECT_FALSE(out->success());
}

TEST(Process, MissingProgramGivesOsErrorText) {
  auto out = run({"brevora-no-such-program"});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(run({"/no/such/path"}).error(), "No such file or directory (os error 2)");
}

TEST(Process, AnArgumentOrFolderWithANulStartsNothing) {
  TempDir dir;
  dir.mkdir("V");
  const std::string nul(1, '\0');
  // Cut at the NUL, this would remove the folder V.
  auto arg = run({"rm", "-rf", dir / "V" + nul + "/x"});
  EXPECT_EQ(arg.error(), "Invalid path: contains a NUL character");
  Options in_cut_folder;
  in_cut_folder.cwd = dir / "V" + nul + "x";
  auto cwd = run({"rm", "-rf", "."}, in_cut_folder);
  EXPECT_EQ(cwd.error(), "Invalid path: contains a NUL character");
  EXPECT_TRUE(fs::is_dir(dir / "V"));
}

// Whether the process `pid` has ended: gone, or a zombie not yet reaped.
bool ended(const std::string& pid) {
  auto stat = fs::read_text("/proc/" + pid + "/stat");
  if (!stat) return true;
  std::size_t paren = stat->rfind(')');
  return paren != std::string::npos && stat->compare(paren, 3, ") Z") == 0;
}

TEST(Process, TimeLimitKillsTheWholeGroup) {
  TempDir dir;
  std::string marker = dir / "grandchild-alive";
  std::string pid_file = dir / "grandchild.pid";
  // The grandchild writes its pid, then would write the marker after 5 s if
  // it survived.
  Options opts;
  opts.time_limit = std::chrono::seconds(2);
  auto start = std::chrono::steady_clock::now();
  auto out = run({"sh", "-c",
                  "sh -c 'echo $$ > \"$1\"; sleep 5; touch \"$2\"' grandchild '" + pid_file + "' '" + marker +
                      "' & while [ ! -s '" + pid_file + "' ]; do sleep 0.05; done; sleep 60"},
                 opts);
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->timed_out);
  EXPECT_FALSE(out->exited);
  EXPECT_LT(elapsed, std::chrono::seconds(30));  // not the child's 60 s
  std::string pid = text_of(dir.read("grandchild.pid"));
  ASSERT_FALSE(pid.empty());
  // The grandchild ends without writing: no waiting for the time it would take.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ended(pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(ended(pid)) << pid;
  EXPECT_FALSE(fs::exists(marker));
}

// A readable cancel descriptor kills the child, long before its time limit.
TEST(Process, ACancelDescriptorKillsTheChild) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ASSERT_EQ(::write(pipe_fds[1], "x", 1), 1);
  Options opts;
  opts.time_limit = std::chrono::minutes(5);
  opts.cancel_fd = pipe_fds[0];
  auto out = run({"sh", "-c", "exec sleep 300"}, opts);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->cancelled);
  EXPECT_FALSE(out->timed_out);
  EXPECT_FALSE(out->exited);
}

TEST(Process, DoesNotWaitForGrandchildHoldingThePipe) {
  // The child exits at once; a background grandchild keeps stdout open.
  auto start = std::chrono::steady_clock::now();
  auto out = run({"sh", "-c", "echo hello; sleep 60 & exit 0"});
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->out, "hello\n");
  EXPECT_LT(elapsed, std::chrono::seconds(30));  // not the grandchild's 60 s
}

TEST(Process, EnvironmentAndWorkingFolder) {
  TempDir dir;
  dir.write("bin/fake-tool", "#!/bin/sh\necho \"fake $PWD $BREVORA_X\"\n");
  testing::sh("chmod +x '" + (dir / "bin/fake-tool") + "'");
  Options opts;
  opts.cwd = dir.path();
  opts.env["PATH"] = dir / "bin";
  opts.env["BREVORA_X"] = "set";
  auto out = run({"fake-tool"}, opts);
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(out->out, "fake " + dir.path() + " set\n");
  EXPECT_EQ(find_program("fake-tool", dir / "bin"), dir / "bin/fake-tool");
  EXPECT_EQ(find_program("sh", dir / "bin"), std::nullopt);
}

TEST(Process, ChildInheritsNoDescriptor) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // deliberately without close-on-exec
  auto out = run({"sh", "-c", "ls /proc/self/fd | wc -l"});
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_TRUE(out.has_value());
  // 0, 1, 2 and the descriptor ls uses to read the folder.
  EXPECT_EQ(out->out, "4\n");
}

}  // namespace
}  // namespace brevora::process
