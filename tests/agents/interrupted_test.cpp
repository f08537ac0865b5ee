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

// A project and a home folder for one run of a set-up command.
struct Place {
  TempDir dir;
  std::string project() const { return dir / "project"; }
  std::string home() const { return dir / "home"; }
  Place(bool legacy) {
    dir.write("project/.gitignore", "node_modules/");
    dir.mkdir("home");
    if (!legacy) {
      dir.write("project/CLAUDE.md", "# Mine\n");
      return;
    }
    const std::string old_block = "<!-- OPENSPEC:START -->\nOpen `@/openspec/AGENTS.md`.\n<!-- OPENSPEC:END -->";
    dir.write("project/openspec/AGENTS.md", "# OpenSpec Instructions\n");
    dir.write("project/openspec/specs/auth/spec.md", "# auth\n");
    dir.write("project/.claude/commands/openspec/proposal.md", old_block + "\n");
    dir.write("project/CLAUDE.md", "# Intro\n\n" + old_block + "\n");
  }
  Tree files() const { return changes::testing::tree(dir.path()); }
};

TEST(InterruptedSetUp, ARunAgainAfterAKillGivesTheTreeOfOneRun) {
  struct Case {
    const char* command;
    bool legacy;  // a project of the older layout
    // A tool with prompts in the home folder, one with skills and an
    // instruction file that is there already, one with command files only.
    std::vector<std::string> tools;
  };
  const Case cases[] = {
      {"init", false, {"codex", "claude", "gemini"}},
      {"migrate", true, {"claude"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Place reference(c.legacy);
    const process::Output whole = probe(c.command, reference.project(), reference.home(), 0, c.tools);
    ASSERT_TRUE(whole.success()) << whole.out;
    const Tree set_up = reference.files();
    ASSERT_EQ(set_up.count("project/openspec/config.yaml"), 1u);
    const long steps = std::stol(whole.err);
    ASSERT_GT(steps, 20);

    for (long at = 1; at <= steps; ++at) {
      SCOPED_TRACE("killed before change " + std::to_string(at) + " of " + std::to_string(steps));
      Place place(c.legacy);
      ASSERT_TRUE(killed(probe(c.command, place.project(), place.home(), at, c.tools)));
      // A set-up cut short leaves no openspec/ for the next one to refuse,
      // but for one killed at its last step, the sync of the placed layout's
      // name: that one has done its work.
      if (!c.legacy && at == steps) {
        EXPECT_EQ(place.files(), set_up);
        continue;
      }
      if (!c.legacy) {
        EXPECT_FALSE(fs::lexists(place.project() + "/openspec"));
      }
      // Every fifth point is interrupted once more at the same place.
      process::Output again = probe(c.command, place.project(), place.home(), at % 5 ? 0 : at, c.tools);
      if (killed(again)) again = probe(c.command, place.project(), place.home(), 0, c.tools);
      ASSERT_TRUE(again.success()) << again.out;
      EXPECT_EQ(place.files(), set_up);
    }
  }
}

}  // namespace
}  // namespace brevora::agents
