/*
 * Tests finish_interrupted, which completes or undoes what an interrupted archive, unarchive or
 * deletion left on disk. Each table case writes kProject plus its own files into a fresh temporary
 * folder, runs recovery, and compares the whole tree, folders included, with the files that should
 * remain. Recovery is then run a second time on the result and must change nothing. A second test
 * replaces a deletion folder with a link to a folder outside the project. Recovery must then fail
 * before removing anything on either side.
 */
#include "changes/recovery.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "project_tree.h"
#include "support/temp_dir.h"
#include "util/digest.h"
#include "util/fs.h"
#include "util/project.h"

namespace brevora::changes {
namespace {

using brevora::testing::TempDir;
using testing::tree;
using Files = std::map<std::string, std::string>;

// Name of the snapshot, archive entry and moving-in/moving-out folders. The change itself appears
// as "grow" under openspec/changes and .brevora/changes.
const std::string kId = "2025-03-07-grow";

// Every project below holds these, which no recovery touches.
const Files kProject = {
    {"openspec/specs/a/spec.md", "a\n"},
    {"openspec/changes/other/proposal.md", "other\n"},
};

// `files` with each of their folders, as tree() lists them.
Files with_folders(const Files& files) {
  // tree() lists every folder as "<dir>", so each ancestor of each file is added by walking
  // fs::parent until it returns empty. For example, "openspec/specs/a/spec.md" adds
  // "openspec/specs/a", "openspec/specs" and "openspec". Files, and folders given as "<dir>", keep
  // their entries.
  Files all = files;
  for (const auto& [path, content] : files) {
    for (std::string folder = fs::parent(path); !folder.empty(); folder = fs::parent(folder)) all[folder] = "<dir>";
  }
  return all;
}

TEST(Recovery, FinishesWhatAnInterruptedCommandLeft) {
  // before is written on top of kProject. after is the complete expected result on top of
  // kProject, so any file missing from it, including a left-over tmp file, must be gone.
  struct Case {
    const char* what;
    Files before;  // beside kProject
    Files after;   // beside kProject, with their folders ("<dir>": an empty one); every other entry is gone
  };
  // A snapshot holds the texts from before an archive (specs/<cap>/spec.md, tasks.md),
  // digests.json, created_specs.json, and the markers "unfinished" or "unarchiving". If an
  // unarchive stopped before the folder moved back, only the marker goes. If the folder was back,
  // b gets "b before" again, n0 from created_specs.json is removed, and the snapshot goes.
  const std::string snapshot = ".brevora/snapshots/" + kId;
  // The marker folders show how far a move got. When the copy already sits at the target, the
  // moving-out source is removed. When the copy is still under moving-in, it is dropped and the
  // source goes back to its place.
  const std::string archived = "openspec/changes/archive/" + kId;
  auto sha = [](const char* text) { return digest::sha256_hex(text); };
  // run_digests stands for the record an archive run keeps: a sha256 of each text it wrote (merged
  // b and c, new m and n, the ticked tasks.md) and an empty kept list. Recovery compares these
  // with the files on disk to tell the run's writes apart from later edits.
  const std::string run_digests = "{\"specs\":{\"b\":\"" + sha("b merged\n") + "\",\"c\":\"" + sha("c merged\n") +
                                  "\",\"m\":\"" + sha("m new\n") + "\",\"n\":\"" + sha("n new\n") +
                                  "\"},\"tasks.md\":\"" + sha("- [x] t\n") + "\",\"kept\":[]}";
  // In "an archive killed after its writes", b and n still match their digests: b gets "b before"
  // back, and n, listed in created_specs.json, is removed along with its tmp leftovers. c and m
  // were edited, so they stay and are listed as kept. c's before-text stays in the snapshot and m
  // stays in created_specs. tasks.md matched, so it is unticked again. The rewritten digests.json
  // holds no spec digests.
  const Case cases[] = {
      {"nothing to finish leaves everything as it is (and makes no data folder)", {}, {}},
      {"an archive cut short once its copy took the target's place removes the source",
       {{archived + "/tasks.md", "copy\n"},
        {"openspec/.brevora-moving-out-" + kId + "/tasks.md", "source\n"},
        {snapshot + "/specs/a/spec.md", "a before\n"}},
       {{archived + "/tasks.md", "copy\n"}, {snapshot + "/specs/a/spec.md", "a before\n"}}},
      {"an archive cut short before its copy took the target's place puts the source back",
       {{"openspec/changes/archive/.brevora-moving-in-" + kId + "/tasks.md", "copy\n"},
        {"openspec/.brevora-moving-out-" + kId + "/tasks.md", "source\n"},
        {snapshot + "/unfinished", ""}},
       {{"openspec/changes/grow/tasks.md", "source\n"},
        {"openspec/changes/archive", "<dir>"},
        {snapshot + "/unfinished", ""}}},
      {"an unarchive cut short after its copy took the target's place removes the source and the snapshot",
       {{"openspec/changes/grow/tasks.md", "copy\n"},
        {"openspec/changes/archive/.brevora-moving-out-" + kId + "/tasks.md", "source\n"},
        {snapshot + "/specs/a/spec.md", "a before\n"},
        {"openspec/changes/archive/.keep", ""}},
       {{"openspec/changes/grow/tasks.md", "copy\n"},
        {"openspec/changes/archive/.keep", ""},
        {".brevora/snapshots", "<dir>"}}},
      {"an unarchive cut short before its copy took the target's place keeps the item and its snapshot",
       {{"openspec/.brevora-moving-in-" + kId + "/tasks.md", "copy\n"},
        {"openspec/changes/archive/.brevora-moving-out-" + kId + "/tasks.md", "source\n"},
        {snapshot + "/specs/a/spec.md", "a before\n"}},
       {{archived + "/tasks.md", "source\n"}, {snapshot + "/specs/a/spec.md", "a before\n"}}},
      {"an archived change moved into the data folder goes with its snapshot",
       {{".brevora/deleting/" + kId + "/tasks.md", "x\n"},
        {snapshot + "/specs/a/spec.md", "a before\n"},
        {".brevora/snapshots/.keep", ""}},
       {{".brevora/snapshots/.keep", ""}}},
      {"an archived change moved aside in the archive goes with its snapshot",
       {{"openspec/changes/archive/.brevora-deleting-" + kId + "/tasks.md", "x\n"},
        {snapshot + "/specs/a/spec.md", "a before\n"},
        {"openspec/changes/archive/.keep", ""},
        {".brevora/snapshots/.keep", ""}},
       {{"openspec/changes/archive/.keep", ""}, {".brevora/snapshots/.keep", ""}}},
      {"a change moved into the data folder goes with its starting-commit marker",
       {{".brevora/deleting-changes/grow/tasks.md", "x\n"}, {".brevora/changes/grow.started", "abc\n"},
        {".brevora/changes/other.started", "def\n"}},
       {{".brevora/changes/other.started", "def\n"}}},
      {"a change moved aside in openspec/ goes with its starting-commit marker",
       {{"openspec/.brevora-deleting-change-grow/tasks.md", "x\n"}, {".brevora/changes/grow.started", "abc\n"},
        {".brevora/changes/other.started", "def\n"}},
       {{".brevora/changes/other.started", "def\n"}}},
      {"an unarchive cut before its folder moved keeps the item as the archive left it",
       {{archived + "/tasks.md", "x\n"},
        {snapshot + "/specs/b/spec.md", "b before\n"},
        {snapshot + "/unarchiving", ""},
        {"openspec/specs/b/spec.md", "b merged\n"}},
       {{archived + "/tasks.md", "x\n"},
        {snapshot + "/specs/b/spec.md", "b before\n"},
        {"openspec/specs/b/spec.md", "b merged\n"}}},
      {"an unarchive cut once its folder was back restores the specs, then the snapshot goes",
       {{"openspec/changes/grow/tasks.md", "x\n"},
        {snapshot + "/specs/b/spec.md", "b before\n"},
        {snapshot + "/created_specs.json", "[\"n0\"]"},
        {snapshot + "/unarchiving", ""},
        {"openspec/specs/b/spec.md", "b merged\n"},
        {"openspec/specs/n0/spec.md", "n0 created\n"}},
       {{"openspec/changes/grow/tasks.md", "x\n"},
        {"openspec/specs/b/spec.md", "b before\n"},
        {".brevora/snapshots", "<dir>"}}},
      {"what an interrupted removal of a capability folder left goes",
       {{"openspec/specs/.n0.0123456789ab.tmp/spec.md", "n0 created\n"}},
       {}},
      {"an archive killed after its writes: what holds its texts is set back, the user's texts stay with their records",
       {{snapshot + "/unfinished", ""},
        {snapshot + "/digests.json", run_digests},
        {snapshot + "/tasks.md", "- [ ] t\n"},
        {snapshot + "/specs/b/spec.md", "b before\n"},
        {snapshot + "/specs/c/spec.md", "c before\n"},
        {snapshot + "/created_specs.json", "[\"m\",\"n\"]"},
        {"openspec/changes/grow/tasks.md", "- [x] t\n"},
        {"openspec/specs/b/spec.md", "b merged\n"},
        {"openspec/specs/c/spec.md", "c edited\n"},
        {"openspec/specs/m/spec.md", "m edited\n"},
        {"openspec/specs/n/spec.md", "n new\n"},
        {"openspec/specs/n/.spec.md.0123456789ab.tmp", "cut\n"},
        {"openspec/specs/.n.0123456789ab.tmp/spec.md", "cut\n"},
        {"..gitignore.0123456789ab.tmp", ".brevora/\n"}},
       {{snapshot + "/unfinished", ""},
        {snapshot + "/digests.json", "{\"specs\":{},\"kept\":[\"c\",\"m\"]}"},
        {snapshot + "/specs/c/spec.md", "c before\n"},
        {snapshot + "/created_specs.json", "[\"m\"]"},
        {"openspec/changes/grow/tasks.md", "- [ ] t\n"},
        {"openspec/specs/b/spec.md", "b before\n"},
        {"openspec/specs/c/spec.md", "c edited\n"},
        {"openspec/specs/m/spec.md", "m edited\n"}}},
      {"a run killed after merging into a text the user kept goes back to that text, the record before both stays",
       {{snapshot + "/unfinished", ""},
        {snapshot + "/digests.json",
         "{\"specs\":{\"c\":\"" + sha("c merged again\n") + "\"},\"kept\":[\"c\"]}"},
        {snapshot + "/specs/c/spec.md", "c before\n"},
        {snapshot + "/before_run/c/spec.md", "c edited\n"},
        {"openspec/specs/c/spec.md", "c merged again\n"}},
       {{snapshot + "/unfinished", ""},
        {snapshot + "/digests.json", "{\"specs\":{},\"kept\":[\"c\"]}"},
        {snapshot + "/specs/c/spec.md", "c before\n"},
        {"openspec/specs/c/spec.md", "c edited\n"}}},
      {"an archive killed before its first write leaves nothing",
       {{snapshot + "/unfinished", ""},
        {snapshot + "/digests.json", "{\"specs\":{\"b\":\"" + sha("b merged\n") + "\"},\"kept\":[]}"},
        {snapshot + "/specs/b/spec.md", "b\n"},
        {"openspec/specs/b/spec.md", "b\n"}},
       {{".brevora/snapshots", "<dir>"}, {"openspec/specs/b/spec.md", "b\n"}}},
      {"a done archive's snapshot loses what only its run needed; a record of tasks.md alone goes",
       {{snapshot + "/unfinished", ""},
        {snapshot + "/digests.json", run_digests},
        {snapshot + "/tasks.md", "- [ ] t\n"},
        {snapshot + "/specs/a/spec.md", "a before\n"},
        {archived + "/tasks.md", "- [x] t\n"},
        {".brevora/snapshots/2025-03-08-tick/unfinished", ""},
        {".brevora/snapshots/2025-03-08-tick/digests.json", "{\"specs\":{},\"kept\":[]}"},
        {".brevora/snapshots/2025-03-08-tick/tasks.md", "- [ ] t\n"},
        {"openspec/changes/archive/2025-03-08-tick/tasks.md", "- [x] t\n"},
        {"openspec/changes/archive/2025-03-08-tick/.tasks.md.0123456789ab.tmp", "- [x] t\n"}},
       {{snapshot + "/specs/a/spec.md", "a before\n"},
        {archived + "/tasks.md", "- [x] t\n"},
        {".brevora/snapshots", "<dir>"},
        {"openspec/changes/archive/2025-03-08-tick/tasks.md", "- [x] t\n"}}},
      {"a complete snapshot without its archive folder goes; an unfinished one and one in use stay",
       {{".brevora/snapshots/2025-01-01-gone/specs/a/spec.md", "old\n"},
        {".brevora/snapshots/2025-01-02-half/unfinished", ""},
        {".brevora/snapshots/2025-01-03-used/specs/a/spec.md", "used\n"},
        {"openspec/changes/archive/2025-01-03-used/tasks.md", "x\n"}},
       {{".brevora/snapshots/2025-01-02-half/unfinished", ""},
        {".brevora/snapshots/2025-01-03-used/specs/a/spec.md", "used\n"},
        {"openspec/changes/archive/2025-01-03-used/tasks.md", "x\n"}}},
  };
  // Each case gets a fresh folder, and both before and after start from kProject, so its two files
  // must survive every recovery. Deleting folders go along with their snapshot or .started marker.
  // A finished archive's snapshot keeps only its spec texts; a snapshot with only tasks.md goes
  // whole. A complete snapshot without an archive folder goes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Files before = kProject, after = kProject;
    for (const auto& [path, content] : c.before) before[path] = content;
    for (const auto& [path, content] : c.after) after[path] = content;
    for (const auto& [path, content] : before) dir.write(path, content);

    // Any failure stops this case, since the tree comparison would say nothing useful.
    auto finished = finish_interrupted(Project::open(dir.path()));
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_EQ(tree(dir.path()), with_folders(after));
    // Done once, there is nothing left to do.
    ASSERT_TRUE(finish_interrupted(Project::open(dir.path())));
    EXPECT_EQ(tree(dir.path()), with_folders(after));
  }
}

// A folder of deletions that is a link out of the project is refused before
// anything is removed, inside the project or out of it.
TEST(Recovery, AFolderOfDeletionsLinkedOutsideIsRefusedBeforeAnyRemoval) {
  // Each of these three folders in turn is made a link to a separate temporary folder. The project
  // also holds a moved-aside change and a complete snapshot with no archive folder; both would
  // otherwise be removed. The unchanged trees therefore show that the refusal comes before any
  // removal.
  for (const char* linked : {".brevora/deleting", ".brevora/deleting-changes", "openspec/changes/archive"}) {
    SCOPED_TRACE(linked);
    TempDir dir, outside;
    for (const auto& [path, content] : kProject) dir.write(path, content);
    dir.write("openspec/.brevora-deleting-change-grow/tasks.md", "x\n");
    dir.write(".brevora/snapshots/2025-01-01-gone/specs/a/spec.md", "old\n");
    outside.write(kId + "/tasks.md", "not ours\n");
    // The link's parent must exist before ::symlink can create it, for example openspec/changes
    // for the archive folder.
    dir.mkdir(fs::parent(linked));
    ASSERT_EQ(::symlink(outside.path().c_str(), (dir / linked).c_str()), 0);
    const auto project_before = tree(dir.path());
    const auto outside_before = tree(outside.path());

    auto finished = finish_interrupted(Project::open(dir.path()));
    ASSERT_FALSE(finished);
    // The error names the link by its full path inside the project.
    EXPECT_EQ(std::string(finished.error()), dir / linked + " is a link that leads outside the project");
    EXPECT_EQ(tree(dir.path()), project_before);
    EXPECT_EQ(tree(outside.path()), outside_before);
  }
}

}  // namespace
}  // namespace brevora::changes
