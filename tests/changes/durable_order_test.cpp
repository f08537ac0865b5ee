// The archive and its undo put each step on disk before the next step
// relies on it, so that a power cut, which may keep a later write and lose
// an earlier one, leaves what a kill would. The calls are recorded by
// call_log.c, linked into this executable.

#include <gtest/gtest.h>

#include "changes/archive.h"
#include "changes/unarchive.h"
#include "support/call_order.h"
#include "support/temp_dir.h"
#include "util/data_folder.h"
#include "util/fs.h"
#include "util/project.h"

namespace brevora::changes {
namespace {

using brevora::testing::Call;
using brevora::testing::changes_below;
using brevora::testing::TempDir;

// A main spec that the change "grow" updates and one it creates.
std::string grow_project(const TempDir& dir) {
  // e0 already has a main spec, so the ADDED delta merges into it; n0 has none, so the archive
  // creates it.
  dir.write("openspec/specs/e0/spec.md",
            "# e0 Specification\n\n## Purpose\ne0.\n\n## Requirements\n\n### Requirement: Keep\nk\n");
  dir.write("openspec/changes/grow/proposal.md", "# Grow\n");
  dir.write("openspec/changes/grow/specs/e0/spec.md", "## ADDED Requirements\n### Requirement: More\nm\n");
  dir.write("openspec/changes/grow/specs/n0/spec.md", "## ADDED Requirements\n### Requirement: First\nf\n");
  // The checks match recorded paths by prefix against paths built from this value, so it is
  // resolved once here.
  return *fs::canonical(dir.path());
}

TEST(DurableOrder, TheArchiveAndItsUndoPutEachStepOnDiskBeforeTheNext) {
  TempDir dir;
  const std::string project = grow_project(dir);
  const std::string specs = project + "/openspec/specs";
  const std::string change = project + "/openspec/changes/grow";
  const dev_t dev = brevora::testing::device_of(project);

  std::string archived_id;
  // Records the calls made while the archive runs; the undo is recorded on its own below, so each
  // point is checked only against its own run.
  std::vector<Call> archive = brevora::testing::calls_of([&] {
    auto result = archive_change_full(Project::open(project), "grow", false, false);
    ASSERT_TRUE(result) << result.error();
    archived_id = result->archived_id;
  });
  // The snapshot path depends on the id the archive chose, so these predicates can only be built
  // after it ran.
  const std::string snapshot = data_folder::snapshot_path(project, archived_id);
  const std::string marker = snapshot + "/unfinished";
  // Each predicate picks out the calls of one step by the path they change: the snapshot's
  // records, the main specs, or the change's folder.
  auto records = [&](const Call& c) { return changes_below(c, snapshot); };
  auto main_specs = [&](const Call& c) { return changes_below(c, specs); };
  auto move = [&](const Call& c) { return changes_below(c, change); };
  // Removing the "unfinished" file is the archive's last step; the move must be on disk before it.
  auto marker_removed = [&](const Call& c) { return c.path == marker && c.op.starts_with("unlink"); };
  const std::string item = project + "/openspec/changes/archive/" + archived_id;
  // The "unarchiving" file inside the snapshot records that the undo has begun, and must reach
  // disk before the folder moves back.
  auto begun = [&](const Call& c) { return changes_below(c, snapshot + "/unarchiving"); };
  auto moved_back = [&](const Call& c) { return changes_below(c, item); };
  auto snapshot_goes = [&](const Call& c) {
    return changes_below(c, snapshot) && (c.op.starts_with("unlink") || c.op == "rmdir");
  };

  std::vector<Call> undo = brevora::testing::calls_of([&] {
    auto result = unarchive_change(Project::open(project), archived_id);
    ASSERT_TRUE(result) << result.error();
  });

  struct Case {
    const std::vector<Call>& calls;
    brevora::testing::OrderingPoint point;
  };
  // Each point names the calls that must be on disk before any call of the later kind.
  const Case cases[] = {
      {archive, {"the marker, the created list and the copies before the first main spec", records, main_specs}},
      {archive, {"the merged main specs before the move", main_specs, move}},
      {archive, {"the move before the marker goes", move, marker_removed}},
      {undo, {"the record that the unarchive began before the folder moves", begun, moved_back}},
      {undo, {"the folder back before the specs are set back", moved_back, main_specs}},
      {undo, {"the specs set back before the snapshot goes", main_specs, snapshot_goes}},
  };
  // `check_point` returns an empty string when the point holds, so a failure prints its
  // description.
  for (const Case& c : cases) EXPECT_EQ(brevora::testing::check_point(c.calls, c.point, dev), "");
}

TEST(DurableOrder, TheDeletionsFoldersAreOnDiskBeforeAFolderIsRenamedIntoThem) {
  TempDir dir;
  const std::string project = grow_project(dir);
  dir.write("openspec/changes/other/proposal.md", "# Other\n");
  // Runs outside any recording, so that an archived item exists for `delete_archived` to remove.
  auto archived = archive_change_full(Project::open(project), "grow", false, false);
  ASSERT_TRUE(archived) << archived.error();
  const dev_t dev = brevora::testing::device_of(project);
  struct Case {
    const char* what;
    std::string folder;
    std::function<void()> run;
  };
  // Each command moves the folder into its own deletions folder: one for archived items, another
  // for changes.
  const Case cases[] = {
      {"deleting an archived change", data_folder::deleting_folder(project),
       [&] { ASSERT_TRUE(delete_archived(Project::open(project), archived->archived_id)); }},
      {"deleting a change", data_folder::deleting_changes_folder(project),
       [&] { ASSERT_TRUE(delete_change(Project::open(project), "other")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Call> calls = brevora::testing::calls_of(c.run);
    // `made` matches only the mkdir of the deletions folder itself; `renamed_in` matches any
    // rename whose path lies below it.
    auto made = [&](const Call& call) { return call.op.starts_with("mkdir") && call.path == c.folder; };
    auto renamed_in = [&](const Call& call) { return call.op.starts_with("rename") && changes_below(call, c.folder); };
    EXPECT_EQ(brevora::testing::check_point(calls, {"the folder made before a folder goes in", made, renamed_in}, dev),
              "");
  }
}

}  // namespace
}  // namespace brevora::changes
