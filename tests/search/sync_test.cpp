/*
 * Tests the path helpers and title rule of the synchroniser, then its database passes against a
 * real index built in a temporary project. The SyncDb fixture initialises a fresh DatabaseManager
 * for each test's project in SetUp and runs every operation through with_connection, so each test
 * starts from an empty table. Rows are read back through the test support helpers and compared
 * with what is on disk. The parameterised FullSync test checks the pass against a shell count of
 * Markdown files in two fixture projects.
 */
#include "search/sync.h"

#include <gtest/gtest.h>

#include <map>

#include "search/connection.h"
#include "search/index_support.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/tree_removal.h"
#include "util/write_scope.h"

namespace brevora::search {
namespace {

using brevora::testing::TempDir;
using testing::all_rows;
using testing::Row;
using testing::set_mtime;

// The key drops the root prefix and normalises doubled slashes and "./". A path merely sharing the
// root's spelling, such as "/pq" against "/p", is not below it and keeps its full path with no
// type. An invalid byte becomes U+FFFD in the key, while rebased keeps the raw byte.
TEST(SyncPaths, RelativePathDocTypeAndTheSamePathInTheHeldFolder) {
  struct Case {
    const char* root;
    const char* path;
    const char* key;
    std::optional<DocType> type;
    const char* held;  // rebased below "/held"
  };
  const Case cases[] = {
      {"/p", "/p/openspec/changes/archive/2024-01-01-x/proposal.md", "openspec/changes/archive/2024-01-01-x/proposal.md",
       DocType::kArchive, "/held/openspec/changes/archive/2024-01-01-x/proposal.md"},
      {"/p", "/p/openspec/changes/x/specs/y/spec.md", "openspec/changes/x/specs/y/spec.md", DocType::kChange,
       "/held/openspec/changes/x/specs/y/spec.md"},
      {"/p/", "/p//openspec/./specs/y/spec.md", "openspec/specs/y/spec.md", DocType::kSpec,
       "/held/openspec/specs/y/spec.md"},
      {"/p", "/p/openspec/project.md", "openspec/project.md", DocType::kProject, "/held/openspec/project.md"},
      {"/p", "/p/openspec/changes/top.md", "openspec/changes/top.md", DocType::kChange, "/held/openspec/changes/top.md"},
      {"/p", "/p/openspec/AGENTS.md", "openspec/AGENTS.md", std::nullopt, "/held/openspec/AGENTS.md"},
      {"/p", "/p/README.md", "README.md", std::nullopt, "/held/README.md"},
      {"/p", "/pq/openspec/specs/y/spec.md", "/pq/openspec/specs/y/spec.md", std::nullopt,
       "/pq/openspec/specs/y/spec.md"},
      {"/p", "/other/openspec/specs/a.md", "/other/openspec/specs/a.md", std::nullopt, "/other/openspec/specs/a.md"},
      {"/p", "/p/openspec/specs/bad\xff.md", "openspec/specs/bad\xEF\xBF\xBD.md", DocType::kSpec,
       "/held/openspec/specs/bad\xff.md"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SyncManager::relative_path(c.root, c.path), c.key) << c.path;
    EXPECT_EQ(SyncManager::get_doc_type(c.root, c.path), c.type) << c.path;
    EXPECT_EQ(SyncManager::rebased(c.root, "/held", c.path), c.held) << c.path;
    // Rebasing a path and taking it relative to the new root must give back the same key, so both
    // folders agree on keys.
    EXPECT_EQ(SyncManager::relative_path("/held", SyncManager::rebased(c.root, "/held", c.path)), c.key) << c.path;
  }
}

// The title comes from the first line that starts with "# " once surrounding whitespace, including
// the non-breaking and ideographic spaces, is trimmed. "#NoBlank" and "## Two" do not qualify.
// Without one, the stem is used, and only the last extension is cut: "a.b.md" gives "a.b".
TEST(SyncTitle, FirstHashLineElseFileStem) {
  struct Case {
    const char* text;
    const char* path;
    const char* title;
  };
  const Case cases[] = {
      {"#  Title  \nbody", "/p/spec.md", "Title"},
      {"#NoBlank\n## Two\n  # Real one \n# Later", "/p/spec.md", "Real one"},
      {"no heading\r\n", "/p/spec.md", "spec"},
      {"", "/p/a.b.md", "a.b"},
      {"\xC2\xA0# Wide\xE3\x80\x80\n", "/p/x.md", "Wide"},
  };
  for (const Case& c : cases) EXPECT_EQ(document_title(c.text, c.path), c.title) << c.text;
}

// Each test gets its own temporary project and manager. A failed init in SetUp stops the test
// before any sync runs.
class SyncDb : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = manager.init(project.path());
    ASSERT_TRUE(created) << created.error();
  }
  template <class Op>
  auto run(Op&& op) {
    return manager.with_connection(std::forward<Op>(op));
  }
  std::vector<Row> rows() { return testing::rows_of(manager); }
  // Rows are keyed by path, so a duplicate path would shrink the map and fail the size checks
  // against the sync count.
  std::map<std::string, Row> rows_by_path() {
    std::map<std::string, Row> out;
    for (Row& r : rows()) out[r.path] = r;
    return out;
  }
  // Yields the number of documents the pass found, not how many it rewrote.
  Result<std::size_t> full_sync() {
    return run([&](Connection& c) { return SyncManager::full_sync(c, project.path()); });
  }

  TempDir project;
  // Declared after project, so the manager is destroyed before the temporary folder is removed.
  DatabaseManager manager;
};

// Runs the SyncDb fixture once per fixture project kind.
class SyncDbOf : public SyncDb, public ::testing::WithParamInterface<brevora::testing::Project> {};

TEST_P(SyncDbOf, FullSync) {
  BREVORA_MAKE_PROJECT(GetParam(), project.path());
  auto count = full_sync();
  ASSERT_TRUE(count) << count.error();
  // find -L follows links as the sync does, and -mindepth 2 leaves out files lying directly in
  // specs/ or changes/, which the sync also skips.
  std::string found = brevora::testing::sh("cd '" + project.path() +
                                           "' && find -L openspec/specs openspec/changes -mindepth 2 -name '*.md' "
                                           "-type f | wc -l");
  // stoul skips the leading spaces wc may print.
  EXPECT_EQ(*count, std::stoul(found));
  auto by_path = rows_by_path();
  EXPECT_EQ(by_path.size(), *count);

  std::map<std::string, int> types;
  for (const auto& [path, row] : by_path) {
    types[row.doc_type]++;
    // Every stored path must map back to a document type.
    EXPECT_EQ(SyncManager::get_doc_type(project.path(), fs::join(project.path(), path)).has_value(), true) << path;
    // The folders the layout does not know and files directly in changes/ stay out.
    EXPECT_FALSE(path.starts_with("openspec/explorations/")) << path;
    EXPECT_FALSE(path.starts_with("openspec/initiatives/")) << path;
    EXPECT_FALSE(path.starts_with("openspec/work/")) << path;
    EXPECT_NE(path, "openspec/changes/IMPLEMENTATION_ORDER.md");
  }
  // Every main spec, and at least a proposal and a tasks list of each change.
  auto counts = brevora::testing::counts_of(GetParam());
  EXPECT_EQ(types["spec"], counts.specs);
  EXPECT_GT(types["change"], 2 * counts.changes);
  EXPECT_GT(types["archive"], 2 * counts.archived);
  EXPECT_EQ(types["project"], 0);
  // The first key at or after "openspec/specs/" in the ordered map is the alphabetically first
  // main spec, provided the project has one.
  std::string spec_path = by_path.lower_bound("openspec/specs/")->first;
  const Row& spec = by_path.at(spec_path);
  EXPECT_EQ(spec.doc_type, "spec");
  EXPECT_EQ(spec.content, *fs::read_text(project / spec_path));
  // The stored time is the file's modification time in whole seconds.
  EXPECT_EQ(spec.updated_at, *fs::modified_seconds(project / spec_path));
  if (GetParam() == brevora::testing::Project::kSample) {
    EXPECT_EQ(spec_path, "openspec/specs/ai-tool-paths/spec.md");
    EXPECT_EQ(by_path.at("openspec/changes/add-global-install-scope/proposal.md").doc_type, "change");
  }
}

INSTANTIATE_TEST_SUITE_P(Projects, SyncDbOf,
                         ::testing::Values(brevora::testing::Project::kSample, brevora::testing::Project::kGenerated),
                         brevora::testing::project_name);

TEST_F(SyncDb, FullSyncFindsChangedAndRemovedFilesAndSkipsTheRest) {
  project.write("openspec/project.md", "# Project\n");
  project.write("openspec/specs/auth/spec.md", "# Auth\nold text\n");
  project.write("openspec/specs/gone/spec.md", "# Gone\n");
  project.write("openspec/changes/add-x/proposal.md", "# Add X\n");
  project.write("openspec/changes/archive/2024-01-01-y/tasks.md", "- [x] done\n");
  project.write("openspec/changes/loose.md", "# Loose\n");
  project.write("openspec/specs/auth/notes.txt", "not markdown\n");
  project.write("openspec/specs/auth/UPPER.MD", "# Upper\n");
  project.write("openspec/specs/auth/bad.md", "\xff\xfe");
  // Five of the nine files count: the text file, the upper-case ".MD" file, the undecodable bad.md
  // and loose.md directly in changes/ are left out.
  ASSERT_EQ(*full_sync(), 5u);
  auto first = rows_by_path();
  EXPECT_EQ(first.size(), 5u);
  EXPECT_EQ(first.at("openspec/project.md").doc_type, "project");
  EXPECT_EQ(first.at("openspec/changes/archive/2024-01-01-y/tasks.md").doc_type, "archive");
  EXPECT_EQ(first.at("openspec/changes/archive/2024-01-01-y/tasks.md").title, "tasks");

  // Changed and removed since the last pass.
  project.write("openspec/specs/auth/spec.md", "# Auth\nnew text\n");
  // A fixed later time makes the rewrite visible to the pass, which otherwise relies on the file
  // time to skip unchanged files.
  ASSERT_TRUE(set_mtime(project / "openspec/specs/auth/spec.md", 2000000000));
  ASSERT_TRUE(fs::remove_dir_all(fs::WriteScope::anywhere(), project / "openspec/specs/gone"));
  // Four, not one: the count covers every document present, including the three left untouched.
  ASSERT_EQ(*full_sync(), 4u);
  auto second = rows_by_path();
  EXPECT_EQ(second.size(), 4u);
  EXPECT_FALSE(second.contains("openspec/specs/gone/spec.md"));
  EXPECT_EQ(second.at("openspec/specs/auth/spec.md").content, "# Auth\nnew text\n");
  EXPECT_EQ(second.at("openspec/specs/auth/spec.md").updated_at, 2000000000);

  // A project without openspec/ leaves every row alone.
  ASSERT_TRUE(fs::remove_dir_all(fs::WriteScope::anywhere(), project / "openspec"));
  // Without openspec/ the pass finds nothing and deletes nothing.
  EXPECT_EQ(*full_sync(), 0u);
  EXPECT_EQ(rows().size(), 4u);
  // An openspec/ without Markdown empties the table.
  project.mkdir("openspec/specs");
  // With openspec/ present but holding no Markdown, every old row is removed.
  EXPECT_EQ(*full_sync(), 0u);
  EXPECT_TRUE(rows().empty());
}

TEST_F(SyncDb, SameSecondRewriteIsStored) {
  std::string file = project / "openspec/specs/auth/spec.md";
  project.write("openspec/specs/auth/spec.md", "# One\n");
  // Both versions carry the same second, so sync_file must not skip a file whose time is
  // unchanged.
  ASSERT_TRUE(set_mtime(file, 1700000000));
  ASSERT_TRUE(run([&](Connection& c) { return SyncManager::sync_file(c, project.path(), file, DocType::kSpec); }));
  project.write("openspec/specs/auth/spec.md", "# Two\n");
  ASSERT_TRUE(set_mtime(file, 1700000000));
  ASSERT_TRUE(run([&](Connection& c) { return SyncManager::sync_file(c, project.path(), file, DocType::kSpec); }));
  auto stored = rows();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].title, "Two");
  EXPECT_EQ(stored[0].content, "# Two\n");
  // The full-text table follows the update.
  auto hits = run([](Connection& c) -> Result<int64_t> {
    auto q = Statement::prepare(c, "SELECT count(*) FROM documents_fts WHERE documents_fts MATCH 'one'");
    if (!q) return Err(q.error());
    if (auto r = q->step(); !r) return Err(r.error());
    return q->column_int64(0);
  });
  // No hit for "one" shows the old text left the full-text table too.
  EXPECT_EQ(*hits, 0);
}

TEST_F(SyncDb, SyncFileErrorsKeepTheRow) {
  std::string file = project / "openspec/specs/a/spec.md";
  project.write("openspec/specs/a/spec.md", "# A\n");
  ASSERT_TRUE(run([&](Connection& c) { return SyncManager::sync_file(c, project.path(), file, DocType::kSpec); }));
  ASSERT_TRUE(fs::remove_file(fs::WriteScope::anywhere(), file));
  auto missing = run([&](Connection& c) { return SyncManager::sync_file(c, project.path(), file, DocType::kSpec); });
  ASSERT_FALSE(missing);
  // The error text comes from the failed read of the removed file.
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  project.mkdir("openspec/specs/a/spec.md");
  // A folder at the file's path also fails, and neither failure deletes the stored row.
  EXPECT_FALSE(run([&](Connection& c) { return SyncManager::sync_file(c, project.path(), file, DocType::kSpec); }));
  EXPECT_EQ(rows().size(), 1u);
  ASSERT_TRUE(run([&](Connection& c) { return SyncManager::delete_file(c, project.path(), file); }));
  // Deleting a row that is already gone still succeeds.
  EXPECT_TRUE(run([&](Connection& c) { return SyncManager::delete_file(c, project.path(), file); }));
  EXPECT_TRUE(rows().empty());
}

TEST_F(SyncDb, LinkedFoldersAreFollowedButCyclesEnd) {
  TempDir outside;
  outside.write("shared/spec.md", "# Shared\n");
  project.write("openspec/specs/own/spec.md", "# Own\n");
  brevora::testing::sh("ln -s '" + outside.path() + "/shared' '" + project.path() + "/openspec/specs/linked'");
  // The link "loop" points from own/ back to specs/, so following it would reach own/ again and
  // again.
  brevora::testing::sh("ln -s .. '" + project.path() + "/openspec/specs/own/loop'");
  auto count = full_sync();
  ASSERT_TRUE(count);
  auto by_path = rows_by_path();
  EXPECT_TRUE(by_path.contains("openspec/specs/linked/spec.md"));
  EXPECT_TRUE(by_path.contains("openspec/specs/own/spec.md"));
  EXPECT_EQ(by_path.size(), *count);
  // Two documents: the linked folder's file is indexed once under its link path, and the loop adds
  // no copies.
  EXPECT_EQ(*count, 2u);
}

}  // namespace
}  // namespace brevora::search
