/*
 * Tests search_content, which answers from the process-wide DB_MANAGER index when it holds the
 * asked project, and from a file search otherwise. Index answers carry <mark> highlights, and the
 * file search's answers do not, which is how marked() tells the two apart. The fixture writes one
 * spec and project.md into a fresh project. open_index initializes DB_MANAGER and runs a full
 * sync. DB_MANAGER is shared state: a test that leaves it open affects whatever runs next.
 */
#include "search/search_command.h"

#include <gtest/gtest.h>

#include "search/connection.h"
#include "search/index_support.h"
#include "search/startup.h"
#include "search/sync.h"
#include "support/temp_dir.h"

namespace brevora::search {
namespace {

using brevora::testing::TempDir;

// Looks at the first result only. Empty results count as unmarked.
bool marked(const std::vector<SearchResult>& results) {
  return !results.empty() && results[0].line_content.find("<mark>") != std::string::npos;
}

// A failed ASSERT here returns from this helper only, and the calling test then runs on.
void open_index(const std::string& project) {
  ASSERT_TRUE(DB_MANAGER.init(project));
  ASSERT_TRUE(DB_MANAGER.with_connection([&](Connection& c) { return SyncManager::full_sync(c, project); }));
}

class SearchCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    project.write("openspec/specs/auth/spec.md", "# Auth\nThe login-flow v1.2 needs a password.\n");
    project.write("openspec/project.md", "# Project\npassword policy\n");
  }
  TempDir project;
};

TEST_F(SearchCommand, BlankQueryAnswersNothing) {
  EXPECT_TRUE(search_content(project.path(), "  \t ", std::nullopt).empty());
}

TEST_F(SearchCommand, WithoutAnIndexTheFileSearchAnswers) {
  auto results = search_content(project.path(), "password", std::nullopt);
  ASSERT_EQ(results.size(), 1u);  // the file search never looks at project.md
  EXPECT_EQ(results[0].line_content, "The login-flow v1.2 needs a password.");
  EXPECT_FALSE(marked(results));
  // After the index has existed and been closed, answers come from the file search again, without
  // marks.
  open_index(project.path());
  DB_MANAGER.close();
  EXPECT_FALSE(marked(search_content(project.path(), "password", std::nullopt)));
}

TEST_F(SearchCommand, TheIndexAnswersAndRejectedSyntaxFallsBack) {
  open_index(project.path());
  auto indexed = search_content(project.path(), "password", std::nullopt);
  ASSERT_EQ(indexed.size(), 2u);
  EXPECT_TRUE(marked(indexed));
  auto project_only = search_content(project.path(), "password", "project");
  ASSERT_EQ(project_only.size(), 1u);
  EXPECT_EQ(project_only[0].category, "project");
  EXPECT_EQ(project_only[0].file_path, project / "openspec/project.md");
  EXPECT_EQ(project_only[0].line_number, 2u);
  // The index's own empty answer is final, though the file search would find
  // the text inside a word.
  EXPECT_TRUE(search_content(project.path(), "assword", std::nullopt).empty());
  EXPECT_TRUE(search_content(project.path(), "password", "other").empty());

  // These queries become FTS terms that SQLite rejects, so search_content falls back to the file
  // search, which finds the literal text. "*" finds nothing either way.
  for (const char* query : {"login-flow", "v1.2", "*"}) {
    auto fallback = search_content(project.path(), query, std::nullopt);
    if (std::string(query) == "*") {
      EXPECT_TRUE(fallback.empty());
      continue;
    }
    ASSERT_EQ(fallback.size(), 1u) << query;
    EXPECT_EQ(fallback[0].line_content, "The login-flow v1.2 needs a password.") << query;
    EXPECT_EQ(fallback[0].line_number, 2u);
  }
}

// Only the other project's index is open, so the search of this project must ignore it and scan
// the files instead.
TEST_F(SearchCommand, AnotherProjectsIndexNeverAnswers) {
  TempDir other;
  other.write("openspec/specs/other/spec.md", "# Other\npassword elsewhere\n");
  open_index(other.path());
  auto results = search_content(project.path(), "password", std::nullopt);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(marked(results));
  EXPECT_EQ(results[0].file_path, project / "openspec/specs/auth/spec.md");
}

TEST_F(SearchCommand, OpeningAThenBKeepsBsFilesOutOfAsIndex) {
  TempDir b;
  b.write("openspec/specs/bee/spec.md", "# Bee\nbuzz\n");
  testing::EventRecorder events;
  // Each call emits one search-db-ready event when its index is ready. Waiting for both keeps the
  // assertions from racing the second start-up.
  init_search_db(project.path(), events);
  init_search_db(b.path(), events);
  EXPECT_EQ(events.wait_for(2),
            (std::vector<std::string>{"search-db-ready \"ready\"", "search-db-ready \"ready\""}));
  // B is the one left open; A's own database holds only A's files.
  EXPECT_TRUE(marked(search_content(b.path(), "buzz", std::nullopt)));
  EXPECT_TRUE(search_content(project.path(), "buzz", std::nullopt).empty());
  // Reads A's database file directly, past DB_MANAGER, which now holds B.
  auto a_db = Connection::open(project / ".brevora/brevora.db");
  ASSERT_TRUE(a_db);
  std::vector<std::string> a_paths;
  for (const auto& row : testing::all_rows(*a_db)) a_paths.push_back(row.path);
  EXPECT_EQ(a_paths, (std::vector<std::string>{"openspec/project.md", "openspec/specs/auth/spec.md"}));
}

}  // namespace
}  // namespace brevora::search
