#include "search/startup.h"

#include <gtest/gtest.h>

#include "search/connection.h"
#include "search/index_support.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace brevora::search {
namespace {

using brevora::testing::TempDir;
using testing::EventRecorder;

const std::string kReady = "search-db-ready \"ready\"";
const std::string kError = "search-db-ready \"error\"";

std::vector<std::string> indexed_paths() {
  std::vector<std::string> out;
  for (const auto& row : testing::rows_of(DB_MANAGER)) out.push_back(row.path);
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
  ASSERT_TRUE(fs::remove_dir_all(project / "openspec/specs/b"));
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

}  // namespace
}  // namespace brevora::search
