// Archive, unarchive and delete meeting a failing file system: each write
// failing in turn, a move that fails, an undo record that cannot be read. The
// faults come from the C library calls that this executable interposes
// (support/file_faults.c).

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include <gtest/gtest.h>

#include "changes/archive.h"
#include "changes/unarchive.h"
#include "project_tree.h"
#include "support/file_faults.h"
#include "support/own_mounts.h"
#include "support/temp_dir.h"
#include "util/archive_name.h"
#include "util/fs.h"
#include "workspace/listings.h"
#include "util/project.h"

namespace brevora::changes {
namespace {

using brevora::testing::TempDir;
using testing::tree;
using Tree = std::map<std::string, std::string>;

constexpr const char* kNoSpace = "No space left on device (os error 28)";

// Takes the project's archive folder for another file system: every rename
// into or out of it fails with EXDEV.
void split_at_archive(const TempDir& dir) {
  file_faults_split_devices(fs::canonical(dir / "openspec/changes/archive").value_or("").c_str());
}

// Ends the faults however the test leaves its scope.
struct Faults {
  ~Faults() { file_faults_clear(); }
};

std::string spec(const std::string& name, const std::string& body) {
  return "# " + name + " Specification\n\n## Purpose\n" + name + ".\n\n## Requirements\n\n" + body;
}

// The change "grow" updates the main specs e0 and e1 and creates n0 and n1.
void grow_project(const TempDir& dir, bool archive_root = true) {
  dir.write("openspec/specs/e0/spec.md", spec("e0", "### Requirement: Keep\nk\n\n### Requirement: Change\nc\n"));
  dir.write("openspec/specs/e1/spec.md", spec("e1", "### Requirement: Old\no\n\n### Requirement: Gone\ng\n"));
  dir.write("openspec/specs/still/spec.md", spec("still", "### Requirement: Same\ns\n"));
  const std::string change = "openspec/changes/grow/";
  dir.write(change + "proposal.md", "# Grow\n");
  dir.write(change + "tasks.md", "- [ ] one\n* [ ] two\n");
  dir.write(change + "specs/e0/spec.md",
            "## ADDED Requirements\n### Requirement: More\nm\n\n## MODIFIED Requirements\n### Requirement: Change\n"
            "changed\n");
  dir.write(change + "specs/e1/spec.md",
            "## REMOVED Requirements\n- `### Requirement: Gone`\n\n## RENAMED Requirements\n"
            "- FROM: `### Requirement: Old`\n- TO: `### Requirement: New`\n");
  dir.write(change + "specs/n0/spec.md", "## ADDED Requirements\n### Requirement: First\nf\n");
  dir.write(change + "specs/n1/spec.md", "## ADDED Requirements\n### Requirement: Second\ns\n");
  if (archive_root) dir.mkdir("openspec/changes/archive");
}

// What an archive changes: the OpenSpec tree and the snapshots.
struct State {
  Tree openspec;
  Tree snapshots;
  bool operator==(const State&) const = default;
};

State state(const TempDir& dir) { return {tree(dir / "openspec"), tree(dir / ".brevora/snapshots")}; }

std::ostream& operator<<(std::ostream& out, const State& s) {
  for (const auto* part : {&s.openspec, &s.snapshots}) {
    for (const auto& [path, content] : *part) out << "\n  " << path << (content == "<dir>" ? "/" : "");
    out << "\n  --";
  }
  return out;
}

// Without the snapshots' marks of an unfinished archive, their digests and
// their records of tasks.md before the tick, which a failed sync after the
// move keeps too.
State without_mark(State s) {
  std::erase_if(s.snapshots, [](const auto& f) {
    return f.first.ends_with("/unfinished") || f.first.ends_with("-grow/tasks.md") ||
           f.first.ends_with("-grow/digests.json");
  });
  return s;
}

Result<ArchiveFullResult> archive(const TempDir& dir) {
  return archive_change_full(Project::open(dir.path()), "grow", false, true);
}

// The number of writes of one archive of a project made by `make`, and the
// state it leaves.
std::pair<long, State> whole_archive(const std::function<void(const TempDir&)>& make) {
  TempDir dir;
  make(dir);
  file_faults_fail_writes(0, 0, 0);
  auto archived = archive(dir);
  const long writes = file_faults_writes();
  file_faults_clear();
  EXPECT_TRUE(archived) << archived.error();
  return {writes, state(dir)};
}

TEST(Failures, AnArchiveWhoseWriteFailsSetsBackWhatItWrote) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> make;
  };
  const Case cases[] = {
      {"with the archive root", [](const TempDir& dir) { grow_project(dir); }},
      {"making the archive root", [](const TempDir& dir) { grow_project(dir, false); }},
      // The change's folder is copied into the archive, synced, then removed.
      {"moved across file systems",
       [](const TempDir& dir) {
         grow_project(dir);
         split_at_archive(dir);
       }},
  };
  Faults faults;
  for (const Case& c : cases) {
    const auto [writes, archived] = whole_archive(c.make);
    ASSERT_GT(writes, 10) << c.what;
    for (long at = 1; at <= writes; ++at) {
      SCOPED_TRACE(std::string(c.what) + ": write " + std::to_string(at) + " of " + std::to_string(writes));
      TempDir dir;
      c.make(dir);
      const State before = state(dir);
      file_faults_fail_writes(at, 0, ENOSPC);
      auto result = archive(dir);
      file_faults_clear();
      if (result) {
        // Only a failed sync after the move lets the archive succeed: the
        // snapshot then keeps its mark, which beside its archive folder
        // counts as complete.
        EXPECT_EQ(without_mark(state(dir)), archived);
        continue;
      }
      // The run's own error, and the project as before it.
      EXPECT_TRUE(result.error().ends_with(kNoSpace)) << result.error();
      EXPECT_EQ(result.error().find("setting back"), std::string::npos) << result.error();
      EXPECT_EQ(state(dir), before);
    }
  }
}

// A disk that stays full: where the setting back needs space too, the answer
// names both errors and the snapshot stays for the next archive, or for the
// delete of the change, to set the specs back.
TEST(Failures, WhenTheSettingBackFailsTooTheNextArchiveOrDeleteFinishesIt) {
  Faults faults;
  const auto [writes, archived] = whole_archive([](const TempDir& dir) { grow_project(dir); });
  long kept = 0;
  for (long at = 1; at <= writes; ++at) {
    SCOPED_TRACE("writes fail from " + std::to_string(at) + " of " + std::to_string(writes));
    TempDir again, deleted;
    State before;
    std::string error;
    bool done = false;
    for (const TempDir* dir : {&again, &deleted}) {
      grow_project(*dir);
      before = state(*dir);
      file_faults_fail_writes(at, 1, ENOSPC);
      auto result = archive(*dir);
      file_faults_clear();
      // Failing syncs after the move leave the archive done, its mark kept.
      if (result) {
        EXPECT_EQ(without_mark(state(*dir)), archived);
        done = true;
        break;
      }
      error = result.error();
      EXPECT_TRUE(error.ends_with(kNoSpace)) << error;
    }
    if (done) continue;
    if (error.find("; setting back what the archive wrote failed too: ") == std::string::npos) {
      EXPECT_EQ(state(again), before);
      continue;
    }
    ++kept;
    EXPECT_NE(state(again), before);
    auto rerun = archive(again);
    ASSERT_TRUE(rerun) << rerun.error();
    EXPECT_EQ(state(again), archived);

    ASSERT_TRUE(delete_change(Project::open(deleted.path()), "grow"));
    Tree without_change = before.openspec;
    std::erase_if(without_change, [](const auto& f) { return f.first.starts_with("changes/grow"); });
    EXPECT_EQ(state(deleted), (State{without_change, {}}));
  }
  // Restoring an updated spec needs space: some points leave the snapshot.
  EXPECT_GT(kept, 0);
}

// An archived "grow" and the project before its archive.
struct Archived {
  TempDir dir;
  Tree before;
  std::string id;

  Archived() {
    grow_project(dir);
    before = tree(dir.path());
    auto archived = archive_change_full(Project::open(dir.path()), "grow", false, false);
    EXPECT_TRUE(archived) << archived.error();
    if (archived) id = archived->archived_id;
  }
};

// Without what the archive leaves by design after an undo.
Tree without_data_folder(Tree files) {
  std::erase_if(files, [](const auto& f) { return f.first.starts_with(".brevora") || f.first == ".gitignore"; });
  return files;
}

TEST(Failures, AnUnarchiveWhoseMoveFailsKeepsTheItemToRestoreAgain) {
  struct Case {
    const char* what;
    int rename_error;
    bool copy_fails;  // the copy across file systems fails part way
    std::string error;
  };
  const Case cases[] = {
      {"the rename fails", EIO, false, "Input/output error (os error 5)"},
      {"the copy fails part way", EXDEV, true, kNoSpace},
  };
  Faults faults;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Archived a;
    const Tree snapshot = tree(a.dir / (".brevora/snapshots/" + a.id));
    ASSERT_FALSE(snapshot.empty());
    if (c.copy_fails) {
      split_at_archive(a.dir);
      file_faults_fail_opens((archive_name::moving_in_name(a.id) + "/tasks.md").c_str(), ENOSPC);
    } else {
      file_faults_fail_renames(("/archive/" + a.id).c_str(), c.rename_error);
    }
    auto failed = unarchive_change(Project::open(a.dir.path()), a.id);
    file_faults_clear();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), c.error);

    auto listed = workspace::list_archived(a.dir.path());
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().id, a.id);
    EXPECT_TRUE(can_unarchive(Project::open(a.dir.path()), a.id));
    EXPECT_FALSE(fs::lexists(a.dir / "openspec/changes/grow"));
    EXPECT_EQ(tree(a.dir / (".brevora/snapshots/" + a.id)), snapshot);

    auto restored = unarchive_change(Project::open(a.dir.path()), a.id);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(without_data_folder(tree(a.dir.path())), without_data_folder(a.before));
    EXPECT_EQ(tree(a.dir / ".brevora/snapshots"), Tree{});
  }
}

// Across file systems a move is a copy, synced, then the source's removal.
// Where the source cannot be renamed out of its place, the copy goes and the
// archive is set back.
TEST(Failures, AnArchiveAndAnUnarchiveAcrossFileSystemsMoveTheChangeWhole) {
  Faults faults;
  TempDir plain;
  grow_project(plain);
  auto archived_plain = archive_change_full(Project::open(plain.path()), "grow", false, false);
  ASSERT_TRUE(archived_plain) << archived_plain.error();

  TempDir dir;
  grow_project(dir);
  const Tree before = tree(dir.path());
  split_at_archive(dir);
  auto archived = archive_change_full(Project::open(dir.path()), "grow", false, false);
  file_faults_clear();
  ASSERT_TRUE(archived) << archived.error();
  EXPECT_EQ(state(dir), state(plain));

  split_at_archive(dir);
  auto restored = unarchive_change(Project::open(dir.path()), archived->archived_id);
  file_faults_clear();
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(without_data_folder(tree(dir.path())), without_data_folder(before));
  EXPECT_EQ(tree(dir / ".brevora/snapshots"), Tree{});

  // A source that may not be renamed at all.
  const State start = state(dir);
  file_faults_fail_renames("/changes/grow", EACCES);
  auto refused = archive_change_full(Project::open(dir.path()), "grow", false, true);
  file_faults_clear();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Permission denied (os error 13)");
  EXPECT_EQ(state(dir), start);
  auto again = archive_change_full(Project::open(dir.path()), "grow", false, false);
  ASSERT_TRUE(again) << again.error();
  const State archived_again = state(dir);
  file_faults_fail_renames(("/archive/" + again->archived_id).c_str(), EPERM);
  auto kept = unarchive_change(Project::open(dir.path()), again->archived_id);
  file_faults_clear();
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error(), "Operation not permitted (os error 1)");
  // The item stays, to restore again, and no copy of it is left anywhere.
  auto folders_of_changes = [](Tree files) {
    std::erase_if(files, [](const auto& f) { return !f.first.starts_with("changes"); });
    return files;
  };
  EXPECT_EQ(folders_of_changes(state(dir).openspec), folders_of_changes(archived_again.openspec));
  for (const auto& [path, content] : state(dir).openspec) EXPECT_EQ(path.find(".brevora"), std::string::npos) << path;
  EXPECT_TRUE(can_unarchive(Project::open(dir.path()), again->archived_id));
  auto restored_again = unarchive_change(Project::open(dir.path()), again->archived_id);
  ASSERT_TRUE(restored_again) << restored_again.error();
  EXPECT_EQ(without_data_folder(tree(dir.path())), without_data_folder(before));
}

// An archive of "grow" that stopped after merging e0, e1 and creating n0,
// whose unfinished snapshot records them.
void half_archived(const TempDir& dir) {
  grow_project(dir);
  const std::string snapshot = ".brevora/snapshots/2020-01-01-grow/";
  dir.write(snapshot + "unfinished", "");
  dir.write(snapshot + "specs/e0/spec.md", dir.read("openspec/specs/e0/spec.md"));
  dir.write(snapshot + "specs/e1/spec.md", dir.read("openspec/specs/e1/spec.md"));
  dir.write(snapshot + "created_specs.json", "[\"n0\",\"n1\"]");
  dir.write("openspec/specs/e0/spec.md", "half merged e0\n");
  dir.write("openspec/specs/e1/spec.md", "half merged e1\n");
  dir.write("openspec/specs/n0/spec.md", "half merged n0\n");
}

TEST(Failures, AnUnarchiveWhoseUndoRecordCannotBeReadChangesNothing) {
  struct Case {
    const char* what;
    std::function<void(const std::string& snapshot)> fault;
    std::string error;
  };
  const std::string io_error = "Input/output error (os error 5)";
  const Case cases[] = {
      {"the copies' listing cut",
       [](const std::string& snapshot) { file_faults_cut_listings((snapshot + "/specs").c_str(), 1, EIO); },
       io_error},
      {"the created list unreadable",
       [](const std::string& snapshot) { file_faults_fail_opens((snapshot + "/created_specs.json").c_str(), EIO); },
       "Failed to read created_specs.json: " + io_error},
  };
  Faults faults;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Archived a;
    const Tree before = tree(a.dir.path());
    c.fault(".brevora/snapshots/" + a.id);
    auto restored = unarchive_change(Project::open(a.dir.path()), a.id);
    file_faults_clear();
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error(), c.error);
    EXPECT_EQ(tree(a.dir.path()), before);
  }
}

TEST(Failures, AnUnfinishedSnapshotThatCannotBeReadStopsTheRerunAndTheDelete) {
  struct Case {
    const char* what;
    std::function<void()> fault;
    std::string error;
    const char* concerns = "";  // the folder that recovery names before the error, if it fails
  };
  const std::string snapshot = "/.brevora/snapshots/2020-01-01-grow";
  const std::string io_error = "Input/output error (os error 5)";
  const Case cases[] = {
      {"the copies' listing cut", [&] { file_faults_cut_listings((snapshot + "/specs").c_str(), 1, EIO); },
       io_error},
      {"the created list unreadable", [&] { file_faults_fail_opens((snapshot + "/created_specs.json").c_str(), EIO); },
       "Failed to read created_specs.json: " + io_error},
      {"the snapshots' listing cut", [] { file_faults_cut_listings("/.brevora/snapshots", 0, EIO); }, io_error,
       ".brevora/snapshots"},
  };
  Faults faults;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool rerun : {true, false}) {
      TempDir dir;
      half_archived(dir);
      const Tree before = tree(dir.path());
      c.fault();
      Result<void> result;
      if (rerun) {
        auto archived = archive_change_full(Project::open(dir.path()), "grow", false, false);
        if (!archived) result = Err(archived.error());
      } else {
        result = delete_change(Project::open(dir.path()), "grow");
      }
      file_faults_clear();
      ASSERT_FALSE(result) << (rerun ? "archive" : "delete");
      EXPECT_EQ(result.error(), *c.concerns ? dir / c.concerns + ": " + c.error : c.error);
      EXPECT_EQ(tree(dir.path()), before);
    }
  }
  // Read whole, the same records set the specs back.
  TempDir reference, dir;
  grow_project(reference);
  const Tree original = tree(reference / "openspec/specs");
  half_archived(dir);
  ASSERT_TRUE(delete_change(Project::open(dir.path()), "grow"));
  EXPECT_EQ(tree(dir / "openspec/specs"), original);
  EXPECT_EQ(tree(dir / ".brevora/snapshots"), Tree{});
}

// A restore that fails once the folder is back answers its error and keeps
// the record that it has begun; the next command's recovery restores the
// specs and removes the snapshot.
TEST(Failures, AnUnarchiveWhoseRestoreFailsAfterTheMoveIsFinishedByTheNextCommand) {
  Faults faults;
  Archived a;
  const std::string snapshot = ".brevora/snapshots/" + a.id;
  file_faults_fail_opens((snapshot + "/specs/e0/spec.md").c_str(), EIO);
  auto failed = unarchive_change(Project::open(a.dir.path()), a.id);
  file_faults_clear();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to restore spec e0: Input/output error (os error 5)");
  EXPECT_TRUE(fs::is_dir(a.dir / "openspec/changes/grow"));
  EXPECT_FALSE(can_unarchive(Project::open(a.dir.path()), a.id));
  EXPECT_TRUE(fs::exists(a.dir / (snapshot + "/unarchiving")));

  auto next = delete_archived(Project::open(a.dir.path()), a.id);
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error(), "Archived item '" + a.id + "' not found");
  EXPECT_EQ(without_data_folder(tree(a.dir.path())), without_data_folder(a.before));
  EXPECT_EQ(tree(a.dir / ".brevora/snapshots"), Tree{});
}

// Recovery that cannot list a folder of its records, or cannot remove a
// starting-commit marker, fails every command that runs it with the path and
// the error, and removes nothing: not the orphaned snapshot it removes last.
TEST(Failures, RecoveryThatCannotSeeOrRemoveARecordFailsTheCommandAndChangesNothing) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> make;
    std::function<void()> fault;
    const char* concerns;
    std::string error;
  };
  auto deleting = [](const TempDir& dir) { dir.write(".brevora/deleting/2025-01-01-old/tasks.md", "x\n"); };
  const Case cases[] = {
      {"an unreadable deletions folder", deleting,
       [] { file_faults_fail_opens("/.brevora/deleting", EACCES); }, ".brevora/deleting",
       "Permission denied (os error 13)"},
      {"a deletions folder whose listing stops part way", deleting,
       [] { file_faults_cut_listings("/.brevora/deleting", 0, EIO); }, ".brevora/deleting",
       "Input/output error (os error 5)"},
      {"a starting-commit marker that cannot be removed",
       [](const TempDir& dir) {
         dir.write(".brevora/deleting-changes/old/tasks.md", "x\n");
         dir.write(".brevora/changes/old.started/held", "x\n");
       },
       [] {}, ".brevora/changes/old.started", "Is a directory (os error 21)"},
  };
  struct Command {
    const char* name;
    std::function<Result<void>(const std::string&)> run;
  };
  const Command commands[] = {
      {"archive",
       [](const std::string& p) -> Result<void> {
         auto archived = archive_change_full(Project::open(p), "grow", false, true);
         if (!archived) return Err(archived.error());
         return {};
       }},
      {"unarchive",
       [](const std::string& p) -> Result<void> {
         auto restored = unarchive_change(Project::open(p), "2025-01-02-gone");
         if (!restored) return Err(restored.error());
         return {};
       }},
      {"delete", [](const std::string& p) { return delete_change(Project::open(p), "grow"); }},
      {"delete archived", [](const std::string& p) { return delete_archived(Project::open(p), "2025-01-02-gone"); }},
  };
  Faults faults;
  for (const Case& c : cases) {
    for (const Command& command : commands) {
      SCOPED_TRACE(std::string(c.what) + ", " + command.name);
      TempDir dir;
      grow_project(dir);
      c.make(dir);
      dir.write(".brevora/snapshots/2025-01-02-gone/specs/e0/spec.md", "orphaned\n");
      const Tree before = tree(dir.path());
      c.fault();
      Result<void> result = command.run(dir.path());
      file_faults_clear();
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), dir / c.concerns + ": " + c.error);
      EXPECT_EQ(tree(dir.path()), before);
    }
  }
}

// The project on a small disk of its own, its archive on another: the
// unarchive copies the item back, which does not fit. Whatever little space
// is left, the item and the main specs stay as the archive left them; with
// the space back, the unarchive goes through.
// `files` with each long content shown by its size and hash, to keep a
// failure's report short.
Tree summarized(Tree files) {
  for (auto& [path, content] : files) {
    if (content.size() > 256) content = std::to_string(content.size()) + " bytes, hash " +
                                        std::to_string(std::hash<std::string>{}(content));
  }
  return files;
}

TEST(Failures, AnUnarchiveAcrossFileSystemsOnAFullDiskLeavesTheItemAndTheSpecsAsTheyWere) {
  std::string why;
  switch (brevora::testing::run_with_own_mounts(why)) {
    case brevora::testing::OwnMounts::kRan: return;
    case brevora::testing::OwnMounts::kUnavailable: GTEST_SKIP() << why;
    case brevora::testing::OwnMounts::kInside: break;
  }
  constexpr std::size_t kNote = 64 << 10;
  constexpr int kNotes = 24;  // 1.5 MiB to copy back
  for (std::size_t free_space : {std::size_t{0}, std::size_t{4096}, std::size_t{64} << 10, std::size_t{512} << 10,
                                 std::size_t{kNote} * (kNotes - 2)}) {
    SCOPED_TRACE(std::to_string(free_space) + " bytes free");
    TempDir dir;
    dir.mkdir("p");
    brevora::testing::mount_tmpfs(dir / "p", "8m");
    struct Unmount {
      std::string p;
      ~Unmount() { brevora::testing::sh("umount -R '" + p + "'"); }
    } unmount{dir / "p"};
    const std::string project = dir / "p";
    auto write = [&](const std::string& relative, const std::string& content) { dir.write("p/" + relative, content); };
    write("openspec/specs/e0/spec.md", spec("e0", "### Requirement: Keep\nk\n"));
    write("openspec/changes/grow/proposal.md", "# Grow\n");
    write("openspec/changes/grow/specs/e0/spec.md", "## ADDED Requirements\n### Requirement: More\nm\n");
    write("openspec/changes/grow/specs/n0/spec.md", "## ADDED Requirements\n### Requirement: First\nf\n");
    for (int i = 0; i < kNotes; ++i) write("openspec/changes/grow/notes/n" + std::to_string(i) + ".md", std::string(kNote, 'n'));
    const Tree original = tree(project + "/openspec/specs");
    dir.mkdir("p/openspec/changes/archive");
    brevora::testing::mount_tmpfs(project + "/openspec/changes/archive", "8m");
    auto archived = archive_change_full(Project::open(project), "grow", false, false);
    ASSERT_TRUE(archived) << archived.error();
    const Tree before = summarized(tree(project));

    // The disk filled up to `free_space`.
    struct statvfs st;
    ASSERT_EQ(::statvfs(project.c_str(), &st), 0);
    const std::size_t free_now = static_cast<std::size_t>(st.f_bavail) * st.f_frsize;
    ASSERT_GT(free_now, free_space);
    brevora::testing::sh("head -c " + std::to_string(free_now - free_space) + " /dev/zero > '" + project + "/filler'");

    auto failed = unarchive_change(Project::open(project), archived->archived_id);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), kNoSpace);
    Tree now = summarized(tree(project));
    now.erase("filler");
    EXPECT_EQ(now, before);

    ASSERT_EQ(::unlink((project + "/filler").c_str()), 0);
    auto restored = unarchive_change(Project::open(project), archived->archived_id);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(tree(project + "/openspec/specs"), original);
  }
}

}  // namespace
}  // namespace brevora::changes
