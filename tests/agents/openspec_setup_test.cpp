/*
 * Tests the project set-up calls init_openspec, migrate_to_opsx and refresh_openspec_skills on
 * temporary projects, with HOME pointed at a temporary folder for each test. A legacy project
 * built by write_legacy_project, with old marker blocks in instruction files and command folders,
 * is the input for migration. Results are checked through a sorted shell listing of the tree,
 * exact file contents and the shared managed block. One test makes each write fail in turn through
 * the file_faults hooks, to show that a failed init leaves either no layout or a whole one, and
 * that a rerun gives the same tree as one uninterrupted run.
 */
#include "agents/openspec_setup.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include "agents/config_context.h"
#include "agents/templates/catalogue.h"
#include "agents/tool_table.h"
#include "support/file_faults.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/temp_files.h"

namespace brevora::agents {
namespace {

using testing::sh;
using testing::TempDir;

const std::string kStart = "<!-- OPENSPEC:START -->";
const std::string kEnd = "<!-- OPENSPEC:END -->";
// The block every set-up writes between the markers; the expected files are built from it.
const std::string kBlock(templates::managed_block());

// Lists every path below the folder in sorted order, so a tree comparison also catches extra
// entries.
std::string tree(const std::string& folder) { return sh("cd '" + folder + "' && find . | sort"); }

// A project set up by the older OpenSpec generator.
void write_legacy_project(const TempDir& p) {
  // The older block text points at openspec/AGENTS.md. CLAUDE.md uses CRLF line ends and has text
  // on both sides of the block, so migration can be seen to keep both.
  const std::string old_block = kStart + "\n# OpenSpec Instructions\n\nOpen `@/openspec/AGENTS.md` when the request "
                                         "mentions planning.\n" + kEnd;
  p.write("openspec/AGENTS.md", "# OpenSpec Instructions\n\nThe old long guide.\n");
  p.write("openspec/project.md", "# Project Context\n\nA shop written in Go.\n");
  p.write("openspec/specs/auth/spec.md", "# auth\n\n## Requirements\n");
  p.mkdir("openspec/changes/archive");
  for (const char* c : {"proposal", "apply", "archive"}) {
    p.write(std::string(".claude/commands/openspec/") + c + ".md", "---\nname: OpenSpec: Old\n---\n" + old_block + "\n");
  }
  // A file the set-up did not write, placed in the old command folder.
  p.write(".claude/commands/openspec/extra-user-file.md", "the user's");
  p.write("CLAUDE.md", "# Intro\r\n\r\n" + old_block + "\r\n\r\nMy notes\r\n");
  p.write("AGENTS.md", old_block + "\n");
}

class Setup : public ::testing::Test {
 protected:
  // HOME is replaced before each test, so tool files meant for the home folder are written into a
  // temporary one.
  void SetUp() override { ::setenv("HOME", home.path().c_str(), 1); }
  TempDir home;
  TempDir project;
};

TEST_F(Setup, InitCreatesTheLayout) {
  ASSERT_TRUE(init_openspec(Project::open(project.path()), {}));
  // With no tools, init writes only the layout and a .gitignore, which it creates holding the
  // single line ".brevora/".
  EXPECT_EQ(tree(project.path()), ".\n./.gitignore\n./openspec\n./openspec/changes\n./openspec/changes/archive\n"
                                  "./openspec/config.yaml\n./openspec/specs\n");
  EXPECT_EQ(project.read("openspec/config.yaml"), config_yaml_template());
  EXPECT_EQ(project.read(".gitignore"), ".brevora/\n");
  EXPECT_EQ(*read_config_context(project.path()), "");

  // A project folder that does not exist yet is created along with its parents.
  std::string fresh = project / "not/yet/there";
  ASSERT_TRUE(init_openspec(Project::open(fresh), {"gemini"}));
  EXPECT_TRUE(fs::is_file(fresh + "/.gemini/commands/openspec/proposal.toml"));
  EXPECT_FALSE(fs::exists(fresh + "/.claude"));
}

TEST_F(Setup, InitWritesToolFilesAndSkills) {
  // The names are matched without regard to case, and an unknown name does not make the run fail.
  ASSERT_TRUE(init_openspec(Project::open(project.path()), {"CLAUDE", "vim"}));
  EXPECT_EQ(project.read("CLAUDE.md"), templates::instruction_template(templates::InstructionTemplate::kClaude));
  EXPECT_TRUE(fs::is_file(project / ".claude/commands/openspec/archive.md"));
  // One tool gets eleven entries in its skills folder.
  EXPECT_EQ(sh("ls '" + project.path() + "/.claude/skills' | wc -l"), "11\n");
  EXPECT_FALSE(detect_legacy_openspec(project.path()));
}

TEST_F(Setup, InitRefusesAnExistingOpenSpecEntry) {
  for (bool as_file : {true, false}) {
    TempDir p;
    // Either kind of existing openspec entry is refused before anything is written, as the
    // unchanged tree shows.
    if (as_file) p.write("openspec", "x"); else p.mkdir("openspec");
    Result<void> r = init_openspec(Project::open(p.path()), {"claude"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "OpenSpec directory already exists");
    EXPECT_EQ(tree(p.path()), ".\n./openspec\n");
  }
}

TEST_F(Setup, InitFailingHalfwayAddsNoGitignoreLine) {
  project.write(".gitignore", "node_modules/\n");
  project.write(".claude/skills", "a file where the skills folder belongs");
  Result<void> r = init_openspec(Project::open(project.path()), {"cursor", "claude", "windsurf"});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find(" (os error "), std::string::npos) << r.error();
  EXPECT_EQ(project.read(".gitignore"), "node_modules/\n");
  EXPECT_TRUE(fs::is_file(project / "openspec/config.yaml"));
  EXPECT_TRUE(fs::is_file(project / ".cursor/skills/openspec-verify.md"));  // earlier entries stay
  EXPECT_TRUE(fs::is_file(project / "CLAUDE.md"));                          // and the failing entry's first step
  EXPECT_FALSE(fs::exists(project / ".windsurfrules"));                     // later entries are not written
}

// Every entry below `folder` with its kind, mode and size, and the sum of
// each file's bytes, so that a missing or cut file shows.
std::string whole_tree(const std::string& folder) {
  return sh("cd '" + folder + "' && find . -printf '%p %y %m %s\\n' | LC_ALL=C sort && "
            "find . -type f -exec md5sum {} + | LC_ALL=C sort -k 2");
}

TEST_F(Setup, InitFailingAtAnyStepLeavesNoOrAWholeLayoutAndARerunEndsAsOneRun) {
  // The tool files' own failures after the layout are shown above.
  const std::vector<std::string> tools = {};
  TempDir reference;
  ASSERT_TRUE(init_openspec(Project::open(reference.path()), tools));
  const std::string one_run = whole_tree(reference.path());
  const std::string layout = tree(reference / "openspec");
  // The n-th call that takes space fails, as on a full disk, until a run
  // gets through with no call failing.
  int layout_steps = 0;
  // The at-th write that takes space fails with ENOSPC. When the run makes fewer such calls than
  // at, no fault fired and the run must succeed, which ends the loop. A run that fails before
  // openspec/ exists must leave no temporary entries, give the plain ENOSPC text, and succeed when
  // run again, matching the reference run in tree, modes, sizes and contents.
  for (long at = 1;; ++at) {
    ASSERT_LT(at, 1000) << "the set-up never ended";
    TempDir p;
    const std::string label = "call " + std::to_string(at);
    file_faults_fail_writes(at, 0, ENOSPC);
    Result<void> r = init_openspec(Project::open(p.path()), tools);
    const bool fired = file_faults_writes() >= at;
    file_faults_clear();
    if (!fired) {
      ASSERT_TRUE(r) << label << ": " << r.error();
      break;
    }
    if (r) continue;  // a failure the set-up may pass over
    if (!fs::lexists(p / "openspec")) {
      ++layout_steps;
      EXPECT_EQ(r.error(), "No space left on device (os error 28)") << label;
      for (const fs::DirEntry& entry : fs::list_dir(p.path()).value_or(fs::DirListing{})) {
        EXPECT_FALSE(temp_files::is_temporary(entry.name)) << label << ": " << entry.name << " stays";
      }
      Result<void> again = init_openspec(Project::open(p.path()), tools);
      ASSERT_TRUE(again) << label << ": " << again.error();
      EXPECT_EQ(whole_tree(p.path()), one_run) << label;
    } else {
      // A step after the layout failed: the layout stands whole.
      EXPECT_EQ(tree(p / "openspec"), layout) << label;
    }
  }
  // specs/ (with the folder it is built in), changes/, changes/archive/ and
  // the four steps of config.yaml's replacement at least.
  EXPECT_GE(layout_steps, 8);
}

TEST_F(Setup, MigrateMovesALegacyProject) {
  // Migration removes the old command folder and openspec/AGENTS.md and writes the template
  // config. It swaps each old block for the managed one, keeping CRLF and the text around it, and
  // writes only skills for cursor; specs and project.md stay.
  write_legacy_project(project);
  ASSERT_TRUE(detect_legacy_openspec(project.path()));
  ASSERT_TRUE(migrate_to_opsx(Project::open(project.path()), {"claude", "cursor"}));
  EXPECT_FALSE(detect_legacy_openspec(project.path()));
  EXPECT_EQ(project.read("openspec/config.yaml"), config_yaml_template());
  EXPECT_FALSE(fs::exists(project / ".claude/commands/openspec"));
  EXPECT_FALSE(fs::exists(project / "openspec/AGENTS.md"));
  EXPECT_EQ(project.read("CLAUDE.md"), "# Intro\r\n\r\n" + kBlock + "\r\n\r\nMy notes\r\n");
  EXPECT_EQ(project.read("AGENTS.md"), kBlock + "\n");
  EXPECT_TRUE(fs::is_file(project / ".cursor/skills/openspec-apply.md"));
  EXPECT_FALSE(fs::exists(project / ".cursorrules"));  // no instruction or command files
  EXPECT_TRUE(fs::is_file(project / "openspec/project.md"));
  EXPECT_TRUE(fs::is_file(project / "openspec/specs/auth/spec.md"));
}

TEST_F(Setup, MigrateKeepsWhatIsNotLegacy) {
  // Migrate leaves alone a config not taken from the template, a marker block holding other text,
  // and a start marker with no end. Refresh then replaces the first complete block in CLAUDE.md.
  project.write("openspec/config.yaml", "schema: custom\n");
  std::string current = "intro\n" + kStart + "\nsomething newer\n" + kEnd + "\n";
  project.write("CLAUDE.md", current);
  project.write("AGENTS.md", "see openspec/AGENTS.md\n" + kStart + "\nno end marker\n");
  ASSERT_TRUE(migrate_to_opsx(Project::open(project.path()), {}));
  EXPECT_EQ(project.read("openspec/config.yaml"), "schema: custom\n");
  EXPECT_EQ(project.read("CLAUDE.md"), current);
  EXPECT_EQ(project.read("AGENTS.md"), "see openspec/AGENTS.md\n" + kStart + "\nno end marker\n");
  ASSERT_TRUE(refresh_openspec_skills(Project::open(project.path()), {}));
  EXPECT_EQ(project.read("CLAUDE.md"), "intro\n" + kBlock + "\n");
}

TEST_F(Setup, MigrateFailures) {
  // An empty project fails with the OS's not-found error text.
  Result<void> r = migrate_to_opsx(Project::open(project.path()), {"claude"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");

  write_legacy_project(project);
  // With the skills path blocked, migration fails before any legacy file is removed.
  project.write(".claude/skills", "a file");
  r = migrate_to_opsx(Project::open(project.path()), {"claude"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(fs::exists(project / ".claude/commands/openspec/proposal.md"));  // nothing legacy removed yet
  EXPECT_TRUE(fs::exists(project / "openspec/AGENTS.md"));
}

TEST_F(Setup, MigrateUnlinksALinkedCommandFolder) {
  TempDir outside;
  outside.write("proposal.md", "outside");
  project.mkdir("openspec");
  project.mkdir(".claude/commands");
  // The command folder is a symlink to a folder outside the project; migration removes only the
  // link, not what it points to.
  ASSERT_EQ(::symlink(outside.path().c_str(), (project / ".claude/commands/openspec").c_str()), 0);
  ASSERT_TRUE(migrate_to_opsx(Project::open(project.path()), {}));
  EXPECT_FALSE(fs::lexists(project / ".claude/commands/openspec"));
  EXPECT_EQ(outside.read("proposal.md"), "outside");
}

TEST_F(Setup, RefreshHandsProjectDescriptionToTheContext) {
  struct Case {
    const char* what;
    const char* config;       // nullptr: no config.yaml
    std::string description;  // openspec/project.md
    bool description_kept;
    std::string context_after;
  };
  // "link" in the config column means a symlink to /proc/version, which can be read but not
  // written. The description is deleted once the config holds a context, even one that was already
  // set and differs. It stays when there is no config, when it is not UTF-8, or when the config
  // cannot be written.
  const Case cases[] = {
      {"moved", "schema: spec-driven\n", "\n  We sell shoes.  \n", false, "We sell shoes."},
      {"blank description", "schema: spec-driven\n", " \n\t", false, ""},
      {"context already set", "context: |\n  Existing\n", "Different", false, "Existing"},
      {"no config to hold it", nullptr, "Only copy", true, ""},
      {"not UTF-8", "schema: spec-driven\n", "\xff\xfe", true, ""},
      {"config cannot be written", "link", "Only copy", true, ""},
  };
  for (const Case& c : cases) {
    TempDir p;
    p.mkdir("openspec");
    if (c.config && std::string(c.config) == "link") {
      ASSERT_EQ(::symlink("/proc/version", (p / "openspec/config.yaml").c_str()), 0);  // readable, not writable
    } else if (c.config) {
      p.write("openspec/config.yaml", c.config);
    }
    p.write("openspec/project.md", c.description);
    ASSERT_TRUE(refresh_openspec_skills(Project::open(p.path()), {"cline", "gemini"})) << c.what;
    EXPECT_EQ(fs::exists(p / "openspec/project.md"), c.description_kept) << c.what;
    if (c.description_kept) {
      EXPECT_EQ(p.read("openspec/project.md"), c.description) << c.what;
    }
    if (std::string(c.what) != "config cannot be written") {
      EXPECT_EQ(*read_config_context(p.path()), c.context_after) << c.what;
    }
    // The listed tools' skill files are written in every case, whatever happened to the
    // description.
    EXPECT_TRUE(fs::is_file(p / ".clinerules/skills/openspec-onboard.md")) << c.what;
  }
  // A blank description leaves the config byte for byte as it was rather than adding an empty
  // entry.
  TempDir blank;
  blank.write("openspec/config.yaml", "schema: spec-driven\n");
  blank.write("openspec/project.md", "   ");
  ASSERT_TRUE(refresh_openspec_skills(Project::open(blank.path()), {}));
  EXPECT_EQ(blank.read("openspec/config.yaml"), "schema: spec-driven\n");
}

TEST_F(Setup, RefreshReplacesOnlyTheFirstBlock) {
  project.mkdir("openspec");
  std::string second = kStart + "\nsecond\n" + kEnd;
  // Only the first marker pair is replaced; a second block later in the file keeps its text.
  project.write("CLAUDE.md", "a\n" + kStart + "\nfirst\n" + kEnd + "\nb\n" + second + "\n");
  ASSERT_TRUE(refresh_openspec_skills(Project::open(project.path()), {}));
  EXPECT_EQ(project.read("CLAUDE.md"), "a\n" + kBlock + "\nb\n" + second + "\n");
  TempDir blocked;
  // A file where roocode's skills folder belongs makes refresh fail with an OS error.
  blocked.write(".roo/skills", "x");
  Result<void> r = refresh_openspec_skills(Project::open(blocked.path()), {"roocode"});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find(" (os error "), std::string::npos);
}

}  // namespace
}  // namespace brevora::agents
