// The set-up puts its layout on disk before the rename that places it, and
// that rename after it, so that a power cut, which may keep a later write and
// lose an earlier one, leaves no openspec/ or a whole one. The calls are
// recorded by call_log.c, linked into this executable.

#include <gtest/gtest.h>

#include "agents/openspec_setup.h"
#include "support/call_order.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace brevora::agents {
namespace {

using brevora::testing::Call;
using brevora::testing::changes_below;
using brevora::testing::TempDir;

TEST(DurableSetup, TheLayoutIsOnDiskBeforeItIsPlacedAndItsNameAfter) {
  TempDir dir;
  const std::string project = *fs::canonical(dir.path());
  const std::string openspec = project + "/openspec";
  const dev_t dev = brevora::testing::device_of(project);
  std::vector<Call> calls = brevora::testing::calls_of([&] {
    auto done = init_openspec(Project::open(project), {"claude"});
    ASSERT_TRUE(done) << done.error();
  });
  ASSERT_TRUE(fs::is_file(openspec + "/config.yaml"));

  // The rename that places the layout, and the temporary name it was built under.
  std::size_t placing = 0;
  while (placing < calls.size() && !(!calls[placing].sync && calls[placing].path == openspec)) ++placing;
  ASSERT_LT(placing, calls.size());
  const std::string building = calls[placing].from;
  ASSERT_FALSE(building.empty());

  // Inside the layout: its own name is placed by the rename itself.
  auto builds = [&](const Call& c) { return changes_below(c, building) && c.path != building; };
  auto places = [&](const Call& c) { return c.path == openspec; };
  EXPECT_EQ(brevora::testing::check_point(calls, {"the layout before it is placed", builds, places}, dev), "");

  bool name_synced = false;
  for (std::size_t i = placing + 1; i < calls.size(); ++i) {
    const Call& c = calls[i];
    if (c.op == "sync" || (c.op == "syncfs" && c.dev == dev) || (c.op == "fsync" && c.path == project)) {
      name_synced = true;
    }
  }
  EXPECT_TRUE(name_synced) << "no sync of " << project << " after the rename";
}

}  // namespace
}  // namespace brevora::agents
