/*
 * Checks `generate_skill_files` against seven tools that get skill files and a set of ids that get
 * none. It also checks how the function behaves on a rerun and on a write failure. Each case
 * starts in a fresh `TempDir` and compares the resulting file tree, from the shell's `find |
 * sort`, with a list built from `kSkills`. The failure cases show that files are written in
 * `kSkills` order, and that a failure stops the run without removing the files already written.
 */
#include "agents/skill_files.h"

#include <gtest/gtest.h>

#include "agents/templates/skills_templates.h"
#include "support/temp_dir.h"

namespace brevora::agents {
namespace {

using testing::sh;
using testing::TempDir;

// Lists only regular files, as paths relative to the folder with a "./" prefix, one per line; an
// empty folder gives "".
std::string tree(const std::string& folder) { return sh("cd '" + folder + "' && find . -type f | sort"); }

// The eleven skill names, in the order the generator writes them; the partial-failure case below
// depends on this order.
const char* kSkills[] = {"explore", "new",     "continue",     "apply",  "ff",      "sync",
                         "onboard", "archive", "bulk-archive", "verify", "feedback"};

// With per_skill_folder each skill becomes "<folder>/openspec-<s>/SKILL.md", otherwise
// "<folder>/openspec-<s>.md"; for example ".claude/skills" and "ff" give
// "./.claude/skills/openspec-ff/SKILL.md".
std::string expected_tree(const std::string& folder, bool per_skill_folder) {
  std::vector<std::string> files;
  for (const char* s : kSkills) {
    files.push_back(per_skill_folder ? "./" + folder + "/openspec-" + s + "/SKILL.md"
                                     : "./" + folder + "/openspec-" + s + ".md");
  }
  // Sorted so that the list lines up with the sorted `find` output in `tree`.
  std::sort(files.begin(), files.end());
  std::string out;
  for (const auto& f : files) out += f + "\n";
  return out;
}

TEST(SkillFiles, SevenToolsEachGetElevenFiles) {
  struct Case {
    const char* id;
    const char* folder;
    std::string head;  // the explore skill's header and the empty line after it
  };
  const std::string d = "Enter explore mode - think through ideas and investigate problems";
  const Case cases[] = {
      {"claude", ".claude/skills", "---\nname: opsx-explore\ndescription: " + d + "\n---\n\n"},
      {"cursor", ".cursor/skills",
       "---\nname: /opsx-explore\nid: opsx-explore\ncategory: OpenSpec\ndescription: " + d + "\n---\n\n"},
      {"cline", ".clinerules/skills", "# OPSX - Explore\n\n" + d + "\n\n"},
      {"roocode", ".roo/skills", "# OPSX - Explore\n\n" + d + "\n\n"},
      {"windsurf", ".windsurf/skills", "---\ndescription: " + d + "\nauto_execution_mode: 3\n---\n\n"},
      {"continue", ".continue/skills", "---\ndescription: " + d + "\n---\n\n"},
      {"GitHub-Copilot", ".github/skills", "---\ndescription: " + d + "\n---\n\n"},
  };
  for (const Case& c : cases) {
    TempDir project;
    ASSERT_TRUE(generate_skill_files(Project::open(project.path()), c.id)) << c.id;
    // Claude is the only tool in this table that gets one folder per skill; every other tool gets
    // flat files.
    bool claude = std::string(c.id) == "claude";
    EXPECT_EQ(tree(project.path()), expected_tree(c.folder, claude)) << c.id;
    std::string explore = project.read(std::string(c.folder) + (claude ? "/openspec-explore/SKILL.md" : "/openspec-explore.md"));
    // A skill file is the tool-specific header followed by the shared body and exactly one
    // trailing newline.
    EXPECT_EQ(explore, c.head + std::string(templates::skills_templates::get_skill_body("explore")) + "\n") << c.id;
    std::string ff = project.read(std::string(c.folder) + (claude ? "/openspec-ff/SKILL.md" : "/openspec-ff.md"));
    // The ff body must end in a single newline after its last sentence, with no blank line at the
    // end.
    EXPECT_TRUE(ff.ends_with(".\n") || ff.ends_with(")\n")) << c.id;
    EXPECT_FALSE(ff.ends_with("\n\n")) << c.id;
  }
}

TEST(SkillFiles, ToolsWithoutSkillsWriteNothing) {
  // Unknown ids and the empty id still succeed; they just produce no files.
  for (const char* id : {"gemini", "codex", "opencode", "qwen", "vim", ""}) {
    TempDir project;
    ASSERT_TRUE(generate_skill_files(Project::open(project.path()), id)) << id;
    EXPECT_EQ(tree(project.path()), "") << id;
  }
}

TEST(SkillFiles, RewritesEditedFilesAndStopsAtTheFirstFailure) {
  TempDir project;
  ASSERT_TRUE(generate_skill_files(Project::open(project.path()), "cursor"));
  std::string original = project.read(".cursor/skills/openspec-sync.md");
  project.write(".cursor/skills/openspec-sync.md", "mine");
  // A rerun overwrites the user's edit with the generated text.
  ASSERT_TRUE(generate_skill_files(Project::open(project.path()), "cursor"));
  EXPECT_EQ(project.read(".cursor/skills/openspec-sync.md"), original);

  TempDir blocked;
  // A regular file sitting where the skills folder should be makes the run fail with an OS error,
  // and the file is left unchanged.
  blocked.write(".cursor/skills", "a file");
  Result<void> r = generate_skill_files(Project::open(blocked.path()), "cursor");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find(" (os error "), std::string::npos);
  EXPECT_EQ(blocked.read(".cursor/skills"), "a file");

  TempDir fourth;
  // A folder named like the fourth skill's file ("apply") makes the write fail. The three skills
  // before it in `kSkills` (explore, new, continue) are already on disk and stay there.
  fourth.mkdir(".windsurf/skills/openspec-apply.md");
  r = generate_skill_files(Project::open(fourth.path()), "windsurf");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Is a directory (os error 21)");
  EXPECT_EQ(tree(fourth.path()), "./.windsurf/skills/openspec-continue.md\n./.windsurf/skills/openspec-explore.md\n"
                                 "./.windsurf/skills/openspec-new.md\n");
}

}  // namespace
}  // namespace brevora::agents
