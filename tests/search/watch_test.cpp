/*
 * Tests index_watched_path, which takes a project root, a changed path and whether the file was
 * removed, and updates the shared DB_MANAGER index. Files are indexed only when the index is open
 * for that same project, and only Markdown with a lowercase ".md" inside the known folders gets a
 * row.
 */
#include "search/watch.h"

#include <gtest/gtest.h>

#include "search/connection.h"
#include "search/index_support.h"
#include "support/temp_dir.h"

namespace brevora::search {
namespace {

using brevora::testing::TempDir;

// Each row as "path doc_type", in the order rows_of returns them.
std::vector<std::string> paths() {
  std::vector<std::string> out;
  for (const auto& row : testing::rows_of(DB_MANAGER)) out.push_back(row.path + " " + row.doc_type);
  return out;
}

TEST(WatchedPath, IndexesAndRemovesMarkdownOfTheOpenProject) {
  TempDir project;
  // Before any index is open the call does nothing.
  index_watched_path(project.path(), project / "openspec/specs/a/spec.md", false);  // no index yet: nothing
  ASSERT_TRUE(DB_MANAGER.init(project.path()));
  project.write("openspec/specs/a/spec.md", "# A\n");
  project.write("openspec/specs/a/notes.MD", "# Upper\n");
  project.write("openspec/specs/a/x.markdown", "# Long\n");
  project.write("openspec/AGENTS.md", "# Agents\n");
  project.write("openspec/changes/c/v1.0.md", "# Dots\n");
  project.write("openspec/changes/top.md", "# Top\n");
  // Of these, only the lowercase ".md" files below specs/ or changes/ are kept. changes/top.md is
  // indexed here, and missing.md is skipped.
  for (const char* rel : {"openspec/specs/a/spec.md", "openspec/specs/a/notes.MD", "openspec/specs/a/x.markdown",
                          "openspec/AGENTS.md", "openspec/changes/c/v1.0.md", "openspec/changes/top.md",
                          "openspec/specs/a/missing.md"}) {
    index_watched_path(project.path(), project / rel, false);
  }
  EXPECT_EQ(paths(), (std::vector<std::string>{"openspec/changes/c/v1.0.md change", "openspec/changes/top.md change",
                                               "openspec/specs/a/spec.md spec"}));
  // The true flag removes the row.
  index_watched_path(project.path(), project / "openspec/specs/a/spec.md", true);
  // A path outside the project (another spelling of it) removes nothing.
  index_watched_path(project.path(), "/elsewhere/openspec/changes/top.md", true);
  EXPECT_EQ(paths(), (std::vector<std::string>{"openspec/changes/c/v1.0.md change", "openspec/changes/top.md change"}));
}

// The index belongs to b, so a change under a must not be stored in it.
TEST(WatchedPath, AnotherProjectsIndexIsLeftAlone) {
  TempDir a, b;
  a.write("openspec/specs/a/spec.md", "# A\n");
  ASSERT_TRUE(DB_MANAGER.init(b.path()));
  index_watched_path(a.path(), a / "openspec/specs/a/spec.md", false);
  EXPECT_TRUE(paths().empty());
}

}  // namespace
}  // namespace brevora::search
