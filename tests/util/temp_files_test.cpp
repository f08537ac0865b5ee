// What a killed write leaves under a temporary name, and what the next write
// of the same target makes of it (util_write_crash_probe kills the writes).

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "support/fixtures.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/process.h"
#include "util/temp_files.h"

namespace brevora {
namespace {

using testing::TempDir;

process::Output probe(const std::string& command, const std::string& a, const std::string& b, long at) {
  process::Options options;
  options.time_limit = std::chrono::seconds(120);
  auto ran =
      process::run({testing::built_program("tests/util/util_write_crash_probe"), command, a, b, std::to_string(at)},
                   options);
  EXPECT_TRUE(ran) << ran.error();
  return ran.value_or(process::Output{});
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  if (auto entries = fs::list_dir(folder)) {
    for (const fs::DirEntry& e : *entries) names.push_back(e.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(TempFiles, TheNextWriteOfATargetRemovesWhatAKilledWriteLeftButNotWhatARunningOneFills) {
  struct Case {
    const char* what;
    const char* command;
    std::string target;  // relative to the test folder
  };
  const Case cases[] = {
      {"write_file of a large task list", "write", "project/openspec/changes/c/tasks.md"},
      {"export", "export", "out/project-openspec-2026-01-01.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("project/openspec/changes/c/proposal.md", "# c\n");
    dir.write("project/openspec/specs/a/spec.md", "# a\n");
    dir.mkdir("out");
    const std::string target = dir / c.target;
    const std::string folder = fs::parent(target);
    const std::string name = fs::file_name(target);
    auto run = [&](long at) {
      return c.command == std::string("write") ? probe("write", target, std::to_string(8 << 20), at)
                                               : probe("export", dir / "project", target, at);
    };
    const std::vector<std::string> before = names_in(folder);

    // Killed before its first change (the flush of the temporary file): the
    // file stays under a temporary name of ours.
    process::Output first = run(1);
    ASSERT_TRUE(!first.exited && first.signal == SIGKILL);
    std::vector<std::string> left = names_in(folder);
    ASSERT_EQ(left.size(), before.size() + 1);
    std::string leftover;
    for (const std::string& n : left) {
      if (!std::binary_search(before.begin(), before.end(), n)) leftover = n;
    }
    EXPECT_TRUE(temp_files::is_temporary_of(leftover, name)) << leftover;

    // Beside it: one that a running write holds, and names that are not ours.
    Result<std::string> running = temp_files::fresh_name(name);
    ASSERT_TRUE(running);
    dir.write(fs::join(fs::parent(c.target), *running), "being written");
    auto held = temp_files::lock_path(fs::join(folder, *running));
    ASSERT_TRUE(held) << held.error();
    const std::string others[] = {"." + name + ".0123456789AB.tmp", "." + name + ".tmp", name + ".0123456789ab.tmp",
                                  ".other.md.0123456789ab.tmp"};
    for (const std::string& other : others) dir.write(fs::join(fs::parent(c.target), other), "not ours");

    process::Output next = run(0);
    ASSERT_TRUE(next.success()) << next.out;
    std::vector<std::string> expected = before;
    expected.push_back(*running);
    for (const std::string& other : others) expected.push_back(other);
    if (!std::count(expected.begin(), expected.end(), name)) expected.push_back(name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(folder), expected);
  }
}

// Each write of a target first sweeps the target's abandoned temporary files;
// a write's own temporary file stays locked until it is renamed into place,
// so the sweep of a second process writing the same file never takes it.
TEST(TempFiles, WritesOfOneFileFromTwoProcessesNeverTakeEachOthersTemporaryFile) {
  TempDir dir;
  dir.write("project/openspec/changes/c/tasks.md", "- [ ] one\n");
  const std::string target = dir / "project/openspec/changes/c/tasks.md";
  constexpr int kRounds = 1000;
  process::Output a, b;
  std::thread other([&] { b = probe("rewrite", target, std::to_string(kRounds), 0); });
  a = probe("rewrite", target, std::to_string(kRounds), 0);
  other.join();
  EXPECT_TRUE(a.success()) << a.out;
  EXPECT_TRUE(b.success()) << b.out;
  EXPECT_EQ(names_in(dir / "project/openspec/changes/c"), std::vector<std::string>{"tasks.md"});
  EXPECT_EQ(dir.read("project/openspec/changes/c/tasks.md"), "round " + std::to_string(kRounds - 1) + "\n");
}

}  // namespace
}  // namespace brevora
