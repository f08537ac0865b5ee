/*
 * Checks get_project_info and project_name: the counts reported for fixture projects, errors for
 * missing paths, and the name taken from a path's last part. It also covers a side effect: in a
 * folder that has openspec, get_project_info rewrites "OpenSpec:" titles to "OpenSpec -" in
 * command files under several tool folders, and reports this in frontmatter_updated. The
 * TitleFixUp fixture gives each test a project with openspec already made, and run() returns that
 * flag.
 */
#include "workspace/project_info.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/as_nobody.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"

namespace brevora::workspace {
namespace {

using brevora::testing::sh;
using brevora::testing::TempDir;

class ProjectInfoOf : public ::testing::TestWithParam<brevora::testing::Project> {};

TEST_P(ProjectInfoOf, Counts) {
  TempDir dir;
  std::string project = dir / "openspec-sample";
  // Builds the chosen fixture project in place; counts_of then gives the numbers the JSON must
  // carry.
  BREVORA_MAKE_PROJECT(GetParam(), project);
  auto info = get_project_info(project);
  ASSERT_TRUE(info) << info.error();
  auto counts = brevora::testing::counts_of(GetParam());
  EXPECT_EQ(json::compact(to_json(*info)),
            R"({"path":")" + project + R"(","name":"openspec-sample","has_openspec":true,"specs_count":)" +
                std::to_string(counts.specs) + R"(,"changes_count":)" + std::to_string(counts.changes) +
                R"(,"archived_count":)" + std::to_string(counts.archived) + R"(,"frontmatter_updated":false})");
}

// Runs Counts once for each fixture project; test names come from brevora::testing::project_name.
INSTANTIATE_TEST_SUITE_P(Projects, ProjectInfoOf,
                         ::testing::Values(brevora::testing::Project::kSample, brevora::testing::Project::kGenerated),
                         brevora::testing::project_name);

TEST(ProjectInfo, MissingPathFailsAndAFileHasNoLayout) {
  TempDir dir;
  // The path is echoed back as given, trailing slash included.
  std::string missing = dir / "nope/";
  EXPECT_EQ(get_project_info(missing).error(), "Path does not exist: " + missing);
  // A dangling link counts as missing, so the existence check follows links.
  sh("ln -s nowhere '" + (dir / "dangling") + "'");
  EXPECT_EQ(get_project_info(dir / "dangling").error(), "Path does not exist: " + (dir / "dangling"));

  // A plain file is not an error: it gets a name from the path and has_openspec is false.
  dir.write("plain.txt", "x");
  auto file = get_project_info(dir / "plain.txt");
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->name, "plain.txt");
  EXPECT_FALSE(file->has_openspec);
}

TEST(ProjectInfo, CountsOnlyFoldersAndNotArchive) {
  TempDir dir;
  for (const char* f : {"openspec/specs/a", "openspec/specs/b", "openspec/changes/x", "openspec/changes/y",
                        "openspec/changes/archive/1", "openspec/changes/archive/2", "openspec/changes/archive/3"}) {
    dir.mkdir(f);
  }
  dir.write("openspec/specs/README.md", "a file");
  dir.write("openspec/changes/IMPLEMENTATION_ORDER.md", "a file");
  // The trailing slash is kept in info->path exactly as passed.
  auto info = get_project_info(dir.path() + "/");
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->path, dir.path() + "/");
  // Files beside the folders are not counted, and archive is not a change: 2 specs, 2 changes, 3
  // archived.
  EXPECT_EQ(info->specs_count, 2u);
  EXPECT_EQ(info->changes_count, 2u);
  EXPECT_EQ(info->archived_count, 3u);
}

TEST(ProjectInfo, NameIsTheLastComponent) {
  struct Case {
    const char* path;
    const char* name;
  };
  // Trailing slashes and a final "." are ignored, while "/", a path ending in "..", "." and ""
  // give Unknown; an invalid UTF-8 byte becomes the replacement character.
  const Case cases[] = {
      {"/work/proj", "proj"}, {"/work/proj/", "proj"},  {"/work/proj/.", "proj"}, {"/work/proj//", "proj"},
      {"proj", "proj"},       {"/", "Unknown"},         {"/work/..", "Unknown"},  {".", "Unknown"},
      {"", "Unknown"},        {"/w/caf\xe9", "caf\xef\xbf\xbd"},
  };
  for (const Case& c : cases) EXPECT_EQ(project_name(c.path), c.name) << c.path;
}

// A project whose old command files are written by the test.
class TitleFixUp : public ::testing::Test {
 protected:
  void SetUp() override { dir.mkdir("openspec"); }
  // Marks the test failed if the call errors, and then returns false.
  bool run() {
    auto info = get_project_info(dir.path());
    EXPECT_TRUE(info) << info.error();
    return info && info->frontmatter_updated;
  }
  TempDir dir;
};

TEST_F(TitleFixUp, EachOldFolderIsRewrittenExactly) {
  // In these folders each "name: OpenSpec:" line is rewritten anywhere in the file, even with no
  // space after the colon ("OpenSpec:Apply" becomes "OpenSpec -Apply"); heading lines stay.
  const std::string yaml_before = "---\nname: OpenSpec: Proposal\ndescription: x\n---\n# OpenSpec: kept\nname: OpenSpec:Apply\n";
  const std::string yaml_after = "---\nname: OpenSpec - Proposal\ndescription: x\n---\n# OpenSpec: kept\nname: OpenSpec -Apply\n";
  // In these folders only "# OpenSpec:" headings change, "name:" lines stay, and CRLF endings are
  // kept.
  const std::string md_before = "# OpenSpec: Archive\r\nname: OpenSpec: kept\n# OpenSpec: again";
  const std::string md_after = "# OpenSpec - Archive\r\nname: OpenSpec: kept\n# OpenSpec - again";
  struct Row {
    const char* folder;
    bool yaml;
  };
  // Four folders use the name-line form and two use the heading form.
  const Row rows[] = {{".claude/commands/openspec", true}, {".codebuddy/workflows", true},
                      {".clinerules/workflows", false},    {".crush/workflows", true},
                      {".qoder/workflows", true},          {".roo/workflows", false}};
  for (const Row& row : rows) {
    TempDir project;
    project.mkdir("openspec");
    std::string folder = row.folder;
    const std::string& before = row.yaml ? yaml_before : md_before;
    project.write(folder + "/proposal.md", before);
    // upper.MD, the nested apply.md and notes.txt stay untouched: only lower-case .md files
    // directly in the folder are rewritten.
    project.write(folder + "/upper.MD", before);
    project.write(folder + "/deeper/apply.md", before);
    project.write(folder + "/notes.txt", before);
    auto info = get_project_info(project.path());
    ASSERT_TRUE(info) << info.error();
    EXPECT_TRUE(info->frontmatter_updated) << folder;
    EXPECT_EQ(project.read(folder + "/proposal.md"), row.yaml ? yaml_after : md_after) << folder;
    for (const char* untouched : {"/upper.MD", "/deeper/apply.md", "/notes.txt"}) {
      EXPECT_EQ(project.read(folder + untouched), before) << folder << untouched;
    }
    // Nothing is left to fix on the next call.
    EXPECT_FALSE(get_project_info(project.path())->frontmatter_updated) << folder;
    // No temporary or spare file is left in the folder after the rewrite.
    EXPECT_EQ(sh("ls -A '" + project.path() + "/" + folder + "'"), "deeper\nnotes.txt\nproposal.md\nupper.MD\n");
  }
}

// Hits in two different folders are both fixed in one call, and the 640 mode of the rewritten file
// is kept.
TEST_F(TitleFixUp, AHitInOneFolderRewritesAllAndKeepsModes) {
  dir.write(".roo/workflows/a.md", "# OpenSpec: A\n");
  dir.write(".qoder/workflows/b.md", "name: OpenSpec: B\n");
  sh("chmod 640 '" + (dir / ".qoder/workflows/b.md") + "'");
  EXPECT_TRUE(run());
  EXPECT_EQ(dir.read(".roo/workflows/a.md"), "# OpenSpec - A\n");
  EXPECT_EQ(dir.read(".qoder/workflows/b.md"), "name: OpenSpec - B\n");
  struct stat st;
  ASSERT_EQ(::stat((dir / ".qoder/workflows/b.md").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(TitleFixUp, WithoutOpenspecNothingIsTouched) {
  TempDir plain;
  plain.write(".claude/commands/openspec/p.md", "name: OpenSpec: P\n");
  auto info = get_project_info(plain.path());
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->has_openspec);
  EXPECT_FALSE(info->frontmatter_updated);
  EXPECT_EQ(plain.read(".claude/commands/openspec/p.md"), "name: OpenSpec: P\n");
}

// bad.md is not valid UTF-8, LOUD.MD has an upper-case suffix and folder.md is a folder, so none
// is rewritten and the flag stays false.
TEST_F(TitleFixUp, InvalidUtf8AndUpperCaseFilesTakeNoPart) {
  dir.write(".claude/commands/openspec/bad.md", "name: OpenSpec: \xff\n");
  dir.write(".claude/commands/openspec/LOUD.MD", "name: OpenSpec: L\n");
  dir.mkdir(".claude/commands/openspec/folder.md");
  EXPECT_FALSE(run());
  EXPECT_EQ(dir.read(".claude/commands/openspec/bad.md"), "name: OpenSpec: \xff\n");
}

TEST_F(TitleFixUp, AFileThatCannotBeReplacedStaysWhole) {
  // The name leaves no room for the temporary file beside it, so the
  // replacement fails before the old file is touched.
  std::string long_name = std::string(240, 'n') + ".md";
  dir.write(".claude/commands/openspec/" + long_name, "name: OpenSpec: Long\n");
  EXPECT_FALSE(run());
  EXPECT_EQ(dir.read(".claude/commands/openspec/" + long_name), "name: OpenSpec: Long\n");

  dir.write(".claude/commands/openspec/short.md", "name: OpenSpec: Short\n");
  // The short file is fixed even though the long one still fails, so one failure does not stop the
  // other files and the flag is true.
  EXPECT_TRUE(run());
  EXPECT_EQ(dir.read(".claude/commands/openspec/short.md"), "name: OpenSpec - Short\n");
  EXPECT_EQ(dir.read(".claude/commands/openspec/" + long_name), "name: OpenSpec: Long\n");
}

TEST_F(TitleFixUp, AReadOnlyFileIsNotReplaced) {
  if (brevora::testing::ran_as_nobody()) return;
  dir.write(".roo/workflows/locked.md", "# OpenSpec: Locked\n");
  // Mode 444 makes the file read-only; it keeps its text and the flag stays false.
  sh("chmod 444 '" + (dir / ".roo/workflows/locked.md") + "'");
  EXPECT_FALSE(run());
  EXPECT_EQ(dir.read(".roo/workflows/locked.md"), "# OpenSpec: Locked\n");
}

}  // namespace
}  // namespace brevora::workspace
