/*
 * Checks `add_agents` and `remove_agents` working together with `is_agent_installed`. Adding and
 * then removing any tool must give back the starting tree, apart from the opencode and Codex
 * exceptions shown. Removal must keep user text, skills and foreign files, must not follow
 * symlinks, and must remove empty tool folders up to, but never including, the project folder. The
 * fixture redirects `HOME` and creates the `openspec` folder, which `add_agents` requires.
 */
#include "agents/tool_management.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "agents/skill_files.h"
#include "agents/templates/catalogue.h"
#include "agents/tool_files.h"
#include "agents/tool_table.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace brevora::agents {
namespace {

using testing::sh;
using testing::TempDir;

// Unlike the `tree` helpers in the other test files, this one also lists folders, so folders left
// behind count as differences.
std::string tree(const std::string& folder) { return sh("cd '" + folder + "' && find . | sort"); }

class ToolManagement : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", home.path().c_str(), 1);
    // Without this folder `add_agents` refuses to run (see `AddRefusesAProjectWithoutOpenSpec`).
    project.mkdir("openspec");
  }
  TempDir home;
  TempDir project;
};

TEST_F(ToolManagement, AddThenRemoveLeavesTheProjectAsItWas) {
  std::string before = tree(project.path());
  std::vector<std::string> all;
  // Runs every row of the tool table through add and then remove, one tool at a time, in the same
  // project.
  for (const ToolRow& row : tools()) all.emplace_back(row.id);
  for (const std::string& id : all) {
    ASSERT_TRUE(add_agents(Project::open(project.path()), {id})) << id;
    EXPECT_TRUE(is_agent_installed(project.path(), id)) << id;
    remove_agents(Project::open(project.path()), {id});
    if (id == "opencode") {
      // ".opencode/command" is not a tool folder the clean-up may remove.
      EXPECT_EQ(tree(project.path()), ".\n./.opencode\n./.opencode/command\n./openspec\n");
      // Removed by hand, so that the next tool starts from the original tree.
      sh("rm -r '" + project.path() + "/.opencode'");
    } else if (id != "codex") {
      EXPECT_EQ(tree(project.path()), before) << id;
      EXPECT_FALSE(is_agent_installed(project.path(), id)) << id;
    }
  }
  // Codex's files stay in the home folder.
  EXPECT_TRUE(fs::is_file(home / ".codex/prompts/openspec-proposal.md"));
}

TEST_F(ToolManagement, AddRefusesAProjectWithoutOpenSpec) {
  TempDir bare;
  // The OpenSpec check comes before any write: neither the project nor `home` gains any entry, not
  // even for Codex.
  Result<void> r = add_agents(Project::open(bare.path()), {"claude", "codex"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "OpenSpec directory does not exist. Initialize first.");
  EXPECT_EQ(tree(bare.path()), ".\n");
  EXPECT_EQ(tree(home.path()), ".\n");
}

TEST_F(ToolManagement, AddWritesNoSkillsAndIdsCompareDifferently) {
  // "Claude" is lower-cased when adding, so Claude's files are written; `add_agents` writes no
  // skill files.
  ASSERT_TRUE(add_agents(Project::open(project.path()), {"Claude"}));
  EXPECT_TRUE(fs::is_file(project / "CLAUDE.md"));
  EXPECT_FALSE(fs::exists(project / ".claude/skills"));
  // Removal compares ids without lower-casing, so "Claude" removes nothing, "vim" is ignored, and
  // an empty list does nothing.
  remove_agents(Project::open(project.path()), {"Claude", "vim"});
  remove_agents(Project::open(project.path()), {});
  EXPECT_TRUE(fs::is_file(project / "CLAUDE.md"));
  EXPECT_TRUE(fs::is_dir(project / ".claude/commands/openspec"));
}

TEST_F(ToolManagement, RemoveKeepsSkillsAndTheUsersFiles) {
  ASSERT_TRUE(add_agents(Project::open(project.path()), {"claude", "github-copilot"}));
  ASSERT_TRUE(generate_skill_files(Project::open(project.path()), "claude"));
  project.write(".github/prompts/mine.prompt.md", "mine");
  project.write("CLAUDE.md", "# Team notes\r\nkeep me\r\n");
  // Adding again while CLAUDE.md has no markers puts the managed block in front of the user's
  // text.
  ASSERT_TRUE(add_agents(Project::open(project.path()), {"claude"}));  // splices the block in front
  remove_agents(Project::open(project.path()), {"claude", "github-copilot"});
  // Removal takes out only the block and its separator, leaving the user's CRLF text exactly as it
  // was.
  EXPECT_EQ(project.read("CLAUDE.md"), "# Team notes\r\nkeep me\r\n");
  EXPECT_FALSE(fs::exists(project / ".claude/commands"));
  EXPECT_TRUE(fs::is_file(project / ".claude/skills/openspec-explore/SKILL.md"));
  EXPECT_EQ(project.read(".github/prompts/mine.prompt.md"), "mine");
  EXPECT_FALSE(fs::exists(project / ".github/prompts/openspec-proposal.prompt.md"));
}

TEST_F(ToolManagement, RemovalNeverFollowsALink) {
  TempDir outside;
  outside.write("commands/proposal.md", "outside");
  outside.write("notes.md", "outside notes");
  project.mkdir(".claude/commands");
  ASSERT_EQ(::symlink((outside / "commands").c_str(), (project / ".claude/commands/openspec").c_str()), 0);
  ASSERT_EQ(::symlink((outside / "notes.md").c_str(), (project / "CLAUDE.md").c_str()), 0);
  // A linked tool folder: nothing below it is touched.
  ASSERT_EQ(::symlink((outside / "commands").c_str(), (project / ".gemini").c_str()), 0);
  outside.write("commands/commands/openspec/apply.toml", "outside");
  remove_agents(Project::open(project.path()), {"claude", "gemini"});
  // The links themselves are deleted, but their targets outside the project keep their content.
  EXPECT_FALSE(fs::lexists(project / ".claude/commands/openspec"));
  EXPECT_FALSE(fs::lexists(project / "CLAUDE.md"));
  EXPECT_EQ(outside.read("commands/proposal.md"), "outside");
  EXPECT_EQ(outside.read("notes.md"), "outside notes");
  EXPECT_EQ(outside.read("commands/commands/openspec/apply.toml"), "outside");
  // A linked tool folder is not removed and nothing below it is touched.
  EXPECT_TRUE(fs::is_symlink(project / ".gemini"));
}

TEST_F(ToolManagement, OnlyMarkedFoldersAreRemovedWhole) {
  // A folder named like a generated command file, and a folder named like `.cursorrules`, both
  // survive removal together with their contents.
  project.mkdir(".cursor/commands/openspec-proposal.md/inner");
  project.write(".cursor/commands/openspec-proposal.md/inner/keep.txt", "keep");
  project.mkdir(".cursorrules");
  remove_agents(Project::open(project.path()), {"cursor"});
  EXPECT_EQ(project.read(".cursor/commands/openspec-proposal.md/inner/keep.txt"), "keep");
  EXPECT_TRUE(fs::is_dir(project / ".cursorrules"));
  // A file where a command folder belongs is removed like any file.
  project.write(".gemini/commands/openspec", "stray");
  remove_agents(Project::open(project.path()), {"gemini"});
  // The stray file is removed, and the folders left empty above it are removed up to the project
  // folder.
  EXPECT_FALSE(fs::exists(project / ".gemini"));
}

TEST_F(ToolManagement, CleanUpStopsAtTheProjectFolderWhateverItsSpelling) {
  TempDir parent;
  parent.write(".proj/CLAUDE.md", std::string(templates::instruction_template(templates::InstructionTemplate::kClaude)));
  // A trailing slash must not stop the clean-up from recognising the project folder: CLAUDE.md,
  // which holds only the template, is deleted and the project folder stays.
  remove_agents(Project::open(parent.path() + "/.proj/"), {"claude"});
  EXPECT_TRUE(fs::is_dir(parent / ".proj"));
  EXPECT_EQ(tree(parent / ".proj"), ".\n");

  parent.mkdir(".only/.github/prompts");
  // A doubled trailing slash is handled the same way: the empty `.github/prompts` and `.github`
  // go, and `.only` stays.
  remove_agents(Project::open(parent.path() + "/.only//"), {"github-copilot"});
  EXPECT_TRUE(fs::is_dir(parent / ".only"));
  EXPECT_EQ(tree(parent / ".only"), ".\n");
}

TEST_F(ToolManagement, EmptyEligibleFoldersGoEvenForToolsNeverSetUp) {
  project.mkdir(".github/prompts");
  project.mkdir(".claude/commands");
  project.mkdir(".claude/skills");
  // Empty command folders are removed even though add was never called. `.claude/skills` is kept,
  // so `.claude` is not empty and stays.
  remove_agents(Project::open(project.path()), {"github-copilot", "claude"});
  EXPECT_FALSE(fs::exists(project / ".github"));
  EXPECT_FALSE(fs::exists(project / ".claude/commands"));
  EXPECT_TRUE(fs::is_dir(project / ".claude/skills"));
}

}  // namespace
}  // namespace brevora::agents
