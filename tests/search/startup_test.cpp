#include "search/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <set>

#include "search/connection.h"
#include "search/folder_swaps.h"
#include "search/index_support.h"
#include "search/schema.h"
#include "search/search.h"
#include "search/search_command.h"
#include "search/watch.h"
#include "support/temp_dir.h"
#include "util/fs.h"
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

// The project path a link, re-pointed to another copy of the project (other
// words, one document more) just before the N-th open of the start-up, for
// several N from the second on (the first is the project folder's own): the
// index holds the first folder's documents alone under their usual keys, the
// watcher's steps after the re-point read the first folder too, answers name
// the link, and nothing is read from the other copy.
TEST(IndexStartup, AProjectLinkRepointedMeanwhileKeepsTheFolderItOpened) {
  struct Disarm {
    ~Disarm() { folder_swaps_clear(); }
  } disarm;
  TempDir work;
  int made = 0;
  // A copy of the project whose texts hold `word`, and a link to it; its
  // name below `work`.
  auto project = [&](const std::string& word, bool more, std::string& link) {
    const std::string name = "p" + std::to_string(made);
    link = work / ("link" + std::to_string(made++));
    for (const char* rel : {"openspec/project.md", "openspec/specs/alpha/spec.md", "openspec/changes/beta/proposal.md",
                            "openspec/changes/archive/2024-01-01-gamma/proposal.md"}) {
      work.write(name + "/" + rel, "# Title\nA " + word + " text.\n");
    }
    if (more) work.write(name + "/openspec/specs/delta/spec.md", "# Delta\nA " + word + ".\n");
    EXPECT_EQ(::symlink((work / name).c_str(), link.c_str()), 0);
    return name;
  };
  const std::vector<std::string> keys = {"openspec/changes/archive/2024-01-01-gamma/proposal.md",
                                         "openspec/changes/beta/proposal.md", "openspec/project.md",
                                         "openspec/specs/alpha/spec.md"};
  auto found = [](const std::string& link, const std::string& word) {
    std::set<std::string> paths;
    for (const SearchResult& hit : search_content(link, word, std::nullopt)) paths.insert(hit.file_path);
    return paths;
  };
  auto start = [](const std::string& link) {
    EventRecorder events;
    init_search_db(link, events);
    return events.wait_for(1);
  };

  // The opens of a start-up alone; the second one counts, as the first in
  // the process also opens what SQLite opens once.
  std::string link;
  long total = 0;
  for (int run = 0; run < 2; ++run) {
    project("marmalade", false, link);
    folder_swaps_arm("", "", "", "", LONG_MAX);
    ASSERT_EQ(start(link), std::vector<std::string>{kReady});
    total = folder_swaps_opens();
    folder_swaps_clear();
    DB_MANAGER.close();
  }
  ASSERT_GT(total, 8);

  for (long stop : std::set<long>{2, 3, total / 4, total / 2, 3 * total / 4, total}) {
    SCOPED_TRACE("re-pointed before open " + std::to_string(stop) + " of " + std::to_string(total));
    const std::string first = project("marmalade", false, link);
    std::string unused;
    const std::string other = work / project("quince", true, unused);
    folder_swaps_watch(fs::canonical(other)->c_str());
    folder_swaps_arm(link.c_str(), (link + ".before").c_str(), other.c_str(), "", stop);
    ASSERT_EQ(start(link), std::vector<std::string>{kReady});
    ASSERT_EQ(folder_swaps_made(), 1);
    EXPECT_EQ(indexed_paths(), keys);
    EXPECT_EQ(found(link, "quince"), std::set<std::string>{});
    EXPECT_EQ(found(link, "marmalade").size(), keys.size());

    work.write(first + "/openspec/specs/alpha/spec.md", "# Alpha\nA marzipan text.\n");
    index_watched_path(link, link + "/openspec/specs/alpha/spec.md", false);
    EXPECT_EQ(found(link, "marzipan"), std::set<std::string>{link + "/openspec/specs/alpha/spec.md"});
    index_watched_paths(link, {{link + "/openspec/specs/delta/spec.md", false}}, true);
    EXPECT_EQ(indexed_paths(), keys);
    EXPECT_EQ(found(link, "quince"), std::set<std::string>{});
    EXPECT_EQ(folder_swaps_watched_opens(), 0);
    folder_swaps_clear();
    DB_MANAGER.close();
  }
}

}  // namespace
}  // namespace brevora::search
