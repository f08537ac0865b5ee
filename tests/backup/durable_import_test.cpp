// The import's steps reach the disk in the order that its recovery relies
// on, and an old tree that cannot be removed leaves the import a success.
// The calls are recorded, and made to fail, by call_log.c, linked into this
// executable.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include "backup/backup.h"
#include "backup/staging_folder.h"
#include "backup/zip_support.h"
#include "support/call_order.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace brevora::backup {
namespace {

using testing::Call;
using testing::changes_below;
using testing::TempDir;
using testing::tree;

std::string backups() { return std::string(std::getenv("HOME")) + "/.brevora/backups"; }

// The project p with an old openspec/ tree, and new.zip holding another.
std::string make_project(const TempDir& dir) {
  std::string root = *fs::canonical(dir.path());
  dir.write("q/openspec/new.md", "new");
  dir.write("q/openspec/specs/b/spec.md", "# B\n");
  dir.write("q/openspec/changes/c/tasks.md", "- [ ] t\n");
  EXPECT_TRUE(export_openspec(Project::open(root + "/q"), root + "/new.zip").has_value());
  testing::sh("rm -rf '" + root + "/p'");
  dir.write("p/openspec/old.md", "old");
  dir.write("p/openspec/specs/a/spec.md", "# A\n");
  return root + "/p";
}

const std::vector<std::string> kNewTree{"changes/", "changes/c/", "changes/c/tasks.md", "new.md",
                                        "specs/",   "specs/b/",   "specs/b/spec.md"};

std::vector<std::string> staging_names(const std::string& project) {
  std::vector<std::string> out;
  if (auto items = fs::list_dir(project))
    for (const auto& item : *items)
      if (item.name.starts_with(kStagingPrefix) || item.name.starts_with(kSetAsidePrefix)) out.push_back(item.name);
  return out;
}

TEST(DurableImport, EachStepIsOnDiskBeforeTheNextReliesOnIt) {
  TempDir dir;
  for (bool refuse_exchange : {false, true}) {
    SCOPED_TRACE(refuse_exchange ? "two renames" : "one exchange");
    const std::string project = make_project(dir);
    const std::string openspec = project + "/openspec";
    const std::string staging = project + "/" + std::string(kStagingPrefix);
    const std::string aside = project + "/" + std::string(kSetAsidePrefix);
    call_log_refuse_exchange(refuse_exchange);
    std::vector<Call> calls = testing::calls_of([&] {
      Result<void> r = import_openspec(Project::open(project), *fs::canonical(dir / "new.zip"));
      EXPECT_TRUE(r.has_value()) << r.error();
    });
    call_log_refuse_exchange(0);
    EXPECT_EQ(tree(openspec), kNewTree);

    // The first change of openspec/ itself: the exchange, or setting it aside.
    auto touches_openspec = [&](const Call& c) { return c.path == openspec || c.from == openspec; };
    auto in_staging = [&](const Call& c) { return c.path.starts_with(staging); };
    auto removes_old_tree = [&](const Call& c) { return c.op == "unlinkat" && c.path.starts_with(staging); };
    std::vector<testing::OrderingPoint> points{
        {"the backup before openspec/ is touched", [&](const Call& c) { return changes_below(c, backups()); },
         touches_openspec},
        {"the extracted files before the swap", in_staging, touches_openspec},
        {"the swap before the old tree's removal", touches_openspec, removes_old_tree},
    };
    if (refuse_exchange) {
      // The new tree's rename in before the old one takes the staging name,
      // under which it counts as a leftover rather than one to put back.
      points.push_back({"the new tree in before the old one is renamed a leftover",
                        [&](const Call& c) { return c.path == openspec && c.from.starts_with(staging); },
                        [&](const Call& c) { return c.from.starts_with(aside); }});
    }
    for (const testing::OrderingPoint& point : points) EXPECT_EQ(testing::check_point(calls, point, testing::device_of(project)), "");
  }
}

TEST(DurableImport, AnOldTreeThatCannotBeRemovedWaitsForTheNextImport) {
  TempDir dir;
  const std::string project = make_project(dir);
  const std::string zip = *fs::canonical(dir / "new.zip");
  call_log_fail("unlinkat", (project + "/" + std::string(kStagingPrefix)).c_str(), EIO);
  Result<void> r = import_openspec(Project::open(project), zip);
  call_log_fail(nullptr, nullptr, 0);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(tree(project + "/openspec"), kNewTree);
  std::vector<std::string> left = staging_names(project);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with(kStagingPrefix)) << left[0];
  EXPECT_EQ(tree(project + "/" + left[0]), (std::vector<std::string>{"old.md", "specs/", "specs/a/", "specs/a/spec.md"}));

  // The next import's recovery removes it.
  r = import_openspec(Project::open(project), zip);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(staging_names(project), std::vector<std::string>{});
  EXPECT_EQ(tree(project + "/openspec"), kNewTree);
}

}  // namespace
}  // namespace brevora::backup
