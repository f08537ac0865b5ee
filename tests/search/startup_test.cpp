#include "search/startup.h"

#include <gtest/gtest.h>

#include "search/connection.h"
#include "search/index_support.h"
#include "search/schema.h"
#include "search/search.h"
#include "support/temp_dir.h"
#include "util/tree_removal.h"
#include "util/write_scope.h"

namespace brevora::search {
namespace {

using brevora::testing::TempDir;
using testing::EventRecorder;

const std::string kReady = "search-db-ready \"ready\"";
const std::string kError = "search-db-ready \"error\"";

std::vector<std::string> indexed_paths(DatabaseManager& manager = DB_MANAGER) {
  std::vector<std::string> out;
  for (const auto& row : testing::rows_of(manager)) out.push_back(row.path);
  return out;
}

TEST(IndexStartup, NewIndexIsFilledAndAnExistingOneBroughtUpToDate) {
  TempDir project;
  project.write("openspec/specs/a/spec.md", "# A\n");
  project.write("openspec/specs/b/spec.md", "# B\n");
  EventRecorder events;
  init_search_db(project.path(), events);
  EXPECT_EQ(events.wait_for(1), std::vector<std::string>{kReady});
  EXPECT_EQ(indexed_paths(), (std::vector<std::string>{"openspec/specs/a/spec.md", "openspec/specs/b/spec.md"}));

  // While the program was closed: one file changed, one removed, one added.
  DB_MANAGER.close();
  project.write("openspec/specs/a/spec.md", "# A again\n");
  ASSERT_TRUE(testing::set_mtime(project / "openspec/specs/a/spec.md", 2000000000));
  ASSERT_TRUE(fs::remove_dir_all(fs::WriteScope::anywhere(), project / "openspec/specs/b"));
  project.write("openspec/changes/c/proposal.md", "# C\n");
  init_search_db(project.path(), events);
  EXPECT_EQ(events.wait_for(2), (std::vector<std::string>{kReady, kReady}));
  auto rows = testing::rows_of(DB_MANAGER);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].path, "openspec/changes/c/proposal.md");
  EXPECT_EQ(rows[1].title, "A again");
}

TEST(IndexStartup, OutcomesOfOddProjects) {
  TempDir tmp;
  tmp.write("blocked", "a file where a folder is expected");
  tmp.mkdir("empty");
  struct Case {
    std::string project;
    std::string event;
  };
  const Case cases[] = {
      {tmp / "empty", kReady},            // no openspec/: created, nothing to index
      {tmp / "blocked/project", kError},  // the data folder cannot be created
  };
  for (const Case& c : cases) {
    EventRecorder events;
    init_search_db(c.project, events);
    EXPECT_EQ(events.wait_for(1), std::vector<std::string>{c.event}) << c.project;
  }
  // The failed start-up emptied the slot.
  EXPECT_EQ(DB_MANAGER.with_connection([](Connection&) -> Result<int> { return 0; }).error(),
            "Database not initialized");
}

// A project can carry its own index. One whose statements would run for ever
// (on the first write of the synchronisation, or in the version check) is
// built again, and the start-up ends with its event and a working index.
TEST(IndexStartup, AHostileIndexInTheProjectIsRebuilt) {
  // Its start-ups may still be finishing their turn as the test ends.
  static DatabaseManager& manager = *new DatabaseManager(std::chrono::milliseconds(500));
  const std::string endless =
      "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT n AS version FROM r WHERE n = 0";
  struct Case {
    const char* what;
    std::string sql;  // run on a database of the current schema
  };
  const Case cases[] = {
      {"an extra trigger", "CREATE VIEW slow AS " + endless +
                               "; CREATE TRIGGER slow_insert AFTER INSERT ON documents BEGIN SELECT version FROM slow; "
                               "END; CREATE TRIGGER slow_update AFTER UPDATE ON documents BEGIN SELECT version FROM "
                               "slow; END;"},
      {"a looping version view", "DROP TABLE schema_version; CREATE VIEW schema_version AS " + endless + ";"},
  };
  for (const Case& c : cases) {
    TempDir project;
    project.write("openspec/specs/auth/spec.md", "# Auth\nThe login keeps a session.\n");
    project.mkdir(".brevora");
    {
      auto raw = Connection::open(project / ".brevora/brevora.db");
      ASSERT_TRUE(raw);
      ASSERT_TRUE(init_schema(*raw));
      ASSERT_TRUE(raw->exec(c.sql.c_str())) << c.what;
    }
    EventRecorder events;
    init_search_db(project.path(), events, manager);
    EXPECT_EQ(events.wait_for(1), std::vector<std::string>{kReady}) << c.what;
    EXPECT_EQ(indexed_paths(manager), std::vector<std::string>{"openspec/specs/auth/spec.md"}) << c.what;
    auto hits = manager.with_project_connection(project.path(), [](Connection& conn, const Project&) {
      return search_documents(conn, "session", std::nullopt, 100);
    });
    ASSERT_TRUE(hits) << c.what << ": " << hits.error();
    ASSERT_EQ(hits->size(), 1u) << c.what;
    EXPECT_NE((*hits)[0].line_content.find("<mark>session</mark>"), std::string::npos) << (*hits)[0].line_content;
    EXPECT_TRUE(*manager.with_connection([](Connection& conn) -> Result<bool> { return check_schema_version(conn); }))
        << c.what;
    manager.close();
  }
}

}  // namespace
}  // namespace brevora::search
