// Index users on several threads at once, as the command thread, the watcher
// thread and start-up threads meet in the running program. Built and run
// under ThreadSanitizer by the test scripts as well.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "search/connection.h"
#include "search/index_support.h"
#include "search/search_command.h"
#include "search/startup.h"
#include "search/sync.h"
#include "search/watch.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"

namespace brevora::search {
namespace {

using brevora::testing::TempDir;
using testing::EventRecorder;

bool from_index(const std::vector<SearchResult>& results) {
  return !results.empty() && results[0].line_content.find("<mark>") != std::string::npos;
}

class IndexConcurrencyOn : public ::testing::TestWithParam<brevora::testing::Project> {};

TEST_P(IndexConcurrencyOn, ASearchWaitsForTheFullSynchronisation) {
  TempDir project;
  BREVORA_MAKE_PROJECT(GetParam(), project.path());
  ASSERT_TRUE(DB_MANAGER.init(project.path()));
  std::atomic<bool> syncing{false};
  std::thread sync([&] {
    (void)DB_MANAGER.with_connection([&](Connection& conn) {
      syncing = true;
      return SyncManager::full_sync(conn, project.path());
    });
  });
  while (!syncing) std::this_thread::yield();
  // Issued while the synchronisation holds the index: answered after it, from
  // the whole index.
  auto during = search_content(project.path(), "archive", "spec");
  sync.join();
  auto after = search_content(project.path(), "archive", "spec");
  EXPECT_TRUE(from_index(during));
  EXPECT_EQ(during.size(), after.size());
}

INSTANTIATE_TEST_SUITE_P(Projects, IndexConcurrencyOn,
                         ::testing::Values(brevora::testing::Project::kSample, brevora::testing::Project::kGenerated),
                         brevora::testing::project_name);

TEST(IndexConcurrency, WatcherStepsWhileSearchesRun) {
  TempDir project;
  project.write("openspec/specs/base/spec.md", "# Base\nsteady text\n");
  EventRecorder events;
  init_search_db(project.path(), events);
  ASSERT_EQ(events.wait_for(1).size(), 1u);

  std::atomic<bool> done{false};
  std::thread watcher([&] {
    for (int i = 0; i < 40; ++i) {
      std::string rel = "openspec/specs/s" + std::to_string(i % 4) + "/spec.md";
      project.write(rel, "# S\nsteady change " + std::to_string(i) + "\n");
      index_watched_path(project.path(), project / rel, false);
      if (i % 3 == 0) index_watched_path(project.path(), project / rel, true);
    }
    done = true;
  });
  int searches = 0;
  while (!done || searches < 5) {
    auto results = search_content(project.path(), "steady", std::nullopt);
    EXPECT_TRUE(from_index(results));
    ++searches;
  }
  watcher.join();
  // The last step per file wins: s1 (i = 37) and s2 (i = 38) stay, s0 (36)
  // and s3 (39) were removed.
  auto rows = testing::rows_of(DB_MANAGER);
  std::vector<std::string> paths;
  for (const auto& r : rows) paths.push_back(r.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"openspec/specs/base/spec.md", "openspec/specs/s1/spec.md",
                                             "openspec/specs/s2/spec.md"}));
}

TEST(IndexConcurrency, StartUpsInQuickSuccessionLeaveTheLastProjectOpen) {
  TempDir a, b;
  a.write("openspec/specs/a/spec.md", "# A\nalpha only\n");
  b.write("openspec/specs/b/spec.md", "# B\nbravo only\n");
  EventRecorder events;
  constexpr int kRounds = 6;
  std::atomic<bool> stop{false};
  // The watcher of A keeps reporting a change to A's file meanwhile.
  std::thread watcher([&] {
    while (!stop) index_watched_path(a.path(), a / "openspec/specs/a/spec.md", false);
  });
  for (int i = 0; i < kRounds; ++i) {
    init_search_db(a.path(), events);
    init_search_db(a.path(), events);  // the same project twice in a row
    init_search_db(b.path(), events);
    (void)search_content(a.path(), "alpha", std::nullopt);
  }
  auto seen = events.wait_for(3 * kRounds);
  stop = true;
  watcher.join();
  EXPECT_EQ(seen, std::vector<std::string>(3 * kRounds, "search-db-ready \"ready\""));
  EXPECT_TRUE(from_index(search_content(b.path(), "bravo", std::nullopt)));
  EXPECT_FALSE(from_index(search_content(a.path(), "alpha", std::nullopt)));
  for (TempDir* project : {&a, &b}) {
    auto db = Connection::open(*project / ".brevora/brevora.db");
    ASSERT_TRUE(db);
    auto rows = testing::all_rows(*db);
    ASSERT_EQ(rows.size(), 1u) << project->path();
    EXPECT_EQ(rows[0].path, project == &a ? "openspec/specs/a/spec.md" : "openspec/specs/b/spec.md");
  }
}

}  // namespace
}  // namespace brevora::search
