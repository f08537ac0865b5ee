// A set-up killed with SIGKILL before each of its changes to the file system
// in turn (agents_crash_probe), then run again.

#include <signal.h>

#include <gtest/gtest.h>

#include "project_tree.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/process.h"

namespace brevora::agents {
namespace {

using brevora::testing::TempDir;
using Tree = std::map<std::string, std::string>;

process::Output probe(const std::string& command, const std::string& project, const std::string& home, long at,
                      const std::vector<std::string>& tools) {
  std::vector<std::string> args = {brevora::testing::built_program("tests/agents/agents_crash_probe"), command,
                                   project, std::to_string(at)};
  args.insert(args.end(), tools.begin(), tools.end());
  process::Options options;
  options.env["HOME"] = home;
  options.time_limit = std::chrono::seconds(120);
  auto ran = process::run(args, options);
  EXPECT_TRUE(ran) << ran.error();
  return ran.value_or(process::Output{});
}

bool killed(const process::Output& run) { return !run.exited && run.signal == SIGKILL; }

// A project and a home folder, as a set-up in `dir` leaves them.
struct Place {
  TempDir dir;
  std::string project() const { return dir / "project"; }
  std::string home() const { return dir / "home"; }
  Place() {
    dir.write("project/.gitignore", "node_modules/");
    dir.write("project/CLAUDE.md", "# Mine\n");
    dir.mkdir("home");
  }
  Tree files() const { return changes::testing::tree(dir.path()); }
};

TEST(InterruptedSetUp, ARunAgainAfterAKillGivesTheTreeOfOneRun) {
  // A tool with prompts in the home folder, one with skills and an
  // instruction file that is there already, one with command files only.
  const std::vector<std::string> tools = {"codex", "claude", "gemini"};
  Place reference;
  const process::Output whole = probe("init", reference.project(), reference.home(), 0, tools);
  ASSERT_TRUE(whole.success()) << whole.out;
  const Tree set_up = reference.files();
  ASSERT_EQ(set_up.count("project/openspec/config.yaml"), 1u);
  const long steps = std::stol(whole.err);
  ASSERT_GT(steps, 50);

  for (long at = 1; at <= steps; ++at) {
    SCOPED_TRACE("killed before change " + std::to_string(at) + " of " + std::to_string(steps));
    Place place;
    ASSERT_TRUE(killed(probe("init", place.project(), place.home(), at, tools)));
    EXPECT_FALSE(fs::lexists(place.project() + "/openspec"));
    // Every fifth point is interrupted once more at the same place.
    process::Output again = probe("init", place.project(), place.home(), at % 5 ? 0 : at, tools);
    if (killed(again)) again = probe("init", place.project(), place.home(), 0, tools);
    ASSERT_TRUE(again.success()) << again.out;
    EXPECT_EQ(place.files(), set_up);
  }
}

}  // namespace
}  // namespace brevora::agents
