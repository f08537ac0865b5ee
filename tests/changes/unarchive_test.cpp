/*
 * Exercises unarchive_change, can_unarchive, delete_change, delete_archived and finish_interrupted
 * on throwaway project folders. Many tests build one fixture with archived_project: an archived
 * change, plus a snapshot under .brevora/snapshots that holds the pre-archive copy of spec b and a
 * created_specs.json naming a as created. Each test calls the function under test through
 * Project::open and checks the returned value and the files left behind. Table-driven tests give
 * every case a fresh TempDir, so one case's damage never reaches the next. Refusal tests record
 * tree() before the call and require the same tree after it.
 */
#include "changes/unarchive.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "changes/archive.h"
#include "changes/recovery.h"
#include "project_tree.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/time.h"
#include "util/tree_removal.h"
#include "util/write_scope.h"
#include "util/project.h"

namespace brevora::changes {
namespace {

using brevora::testing::sh;
using brevora::testing::TempDir;
using testing::tree;

// Archived folder name. Unarchiving strips its leading prefix and yields the change id
// add-user-login, which is the id RestoresSpecsAndMovesTheChangeBack expects.
const std::string kArchived = "2025-03-07-add-user-login";
// Snapshot kept for kArchived. It holds specs/<capability>/spec.md copies of updated specs and a
// created_specs.json; a successful unarchive removes the whole folder.
const std::string kSnapshot = ".brevora/snapshots/2025-03-07-add-user-login";

// An archive that created capability "a" and updated capability "b".
void archived_project(const TempDir& dir) {
  // Gives the archived folder known content, so its arrival back in openspec/changes can be
  // checked by reading it.
  dir.write("openspec/changes/archive/" + kArchived + "/tasks.md", "- [x] done\n");
  dir.write("openspec/specs/a/spec.md", "created\n");
  // The live b differs from its snapshot copy, so a restore shows up as the text turning back into
  // "b before".
  dir.write("openspec/specs/b/spec.md", "merged with trace blocks\n");
  dir.write(kSnapshot + "/specs/b/spec.md", "b before\n");
  // A JSON array of capability names. Each listed folder under openspec/specs is deleted on
  // unarchive instead of being restored.
  dir.write(kSnapshot + "/created_specs.json", "[\"a\"]");
}

// A full restore: the created a is gone, b has its snapshot text, the snapshot is removed, the
// change is back under openspec/changes, and the archive entry is gone.
TEST(Unarchive, RestoresSpecsAndMovesTheChangeBack) {
  TempDir dir;
  archived_project(dir);
  auto id = unarchive_change(Project::open(dir.path()), kArchived);
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, "add-user-login");
  EXPECT_FALSE(fs::exists(dir / "openspec/specs/a"));
  EXPECT_EQ(dir.read("openspec/specs/b/spec.md"), "b before\n");
  EXPECT_FALSE(fs::exists(dir / kSnapshot));
  EXPECT_EQ(dir.read("openspec/changes/add-user-login/tasks.md"), "- [x] done\n");
  EXPECT_FALSE(fs::exists(dir / ("openspec/changes/archive/" + kArchived)));
  // Unarchiving writes no started marker for the restored change under .brevora/changes.
  EXPECT_FALSE(fs::exists(dir / ".brevora/changes/add-user-login.started"));
}

// Each case makes the snapshot and the live specs disagree in one way. Unarchive must still
// succeed, move the change back and drop the snapshot; check then tests the case's own outcome.
TEST(Unarchive, EdgesOfTheSnapshot) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> arrange;
    std::function<void(const TempDir&)> check;
  };
  const Case cases[] = {
      {"created spec already gone", [](const TempDir& d) { ASSERT_TRUE(fs::remove_dir_all(fs::WriteScope::anywhere(), d / "openspec/specs/a")); },
       [](const TempDir& d) { EXPECT_EQ(d.read("openspec/specs/b/spec.md"), "b before\n"); }},
      {"updated spec folder removed since",
       [](const TempDir& d) { ASSERT_TRUE(fs::remove_dir_all(fs::WriteScope::anywhere(), d / "openspec/specs/b")); },
       [](const TempDir& d) { EXPECT_EQ(d.read("openspec/specs/b/spec.md"), "b before\n"); }},
      {"the whole specs folder removed since",
       [](const TempDir& d) {
         // The live specs folder and the snapshot copy of b both go. Nothing is left to restore,
         // and unarchive must not recreate openspec/specs.
         ASSERT_TRUE(fs::remove_dir_all(fs::WriteScope::anywhere(), d / "openspec/specs"));
         ASSERT_TRUE(fs::remove_dir_all(fs::WriteScope::anywhere(), d / (kSnapshot + "/specs/b")));
       },
       [](const TempDir& d) { EXPECT_FALSE(fs::exists(d / "openspec/specs")); }},
      {"no snapshot", [](const TempDir& d) { ASSERT_TRUE(fs::remove_dir_all(fs::WriteScope::anywhere(), d / ".brevora")); },
       [](const TempDir& d) {
         // With no snapshot at all, nothing is rolled back: a stays, and b keeps its merged text.
         EXPECT_EQ(d.read("openspec/specs/a/spec.md"), "created\n");
         EXPECT_EQ(d.read("openspec/specs/b/spec.md"), "merged with trace blocks\n");
       }},
      {"snapshot folder without spec.md and a stray file",
       [](const TempDir& d) {
         // A snapshot capability folder with no spec.md, and a plain file among the capability
         // folders, must be passed over. No empty capability c appears in the live specs.
         d.mkdir(kSnapshot + "/specs/c");
         d.write(kSnapshot + "/specs/notes.txt", "x");
       },
       [](const TempDir& d) { EXPECT_FALSE(fs::exists(d / "openspec/specs/c")); }},
  };
  // A fresh TempDir per case, because every arrange step destroys part of the fixture.
  for (const auto& c : cases) {
    TempDir dir;
    archived_project(dir);
    c.arrange(dir);
    auto id = unarchive_change(Project::open(dir.path()), kArchived);
    ASSERT_TRUE(id) << c.what << ": " << id.error();
    EXPECT_TRUE(fs::is_dir(dir / "openspec/changes/add-user-login")) << c.what;
    // The snapshot is gone afterwards in every case, including the one where .brevora was already
    // removed.
    EXPECT_FALSE(fs::exists(dir / kSnapshot)) << c.what;
    c.check(dir);
  }
}

// Every refusal returns the exact message in error and leaves tree() unchanged. All checks must
// therefore finish before the first file is touched.
TEST(Unarchive, RefusalsChangeNothing) {
  struct Case {
    const char* what;
    std::string archived;
    std::function<void(const TempDir&)> arrange;
    std::string error;
  };
  // Arrange step for cases where the archived name alone is refused.
  auto none = [](const TempDir&) {};
  // Names that are not a single plain entry ("..", ".", empty, "a/b") are reported as missing,
  // even when a folder at that path exists. So are archive names whose derived change id would be
  // ".." or empty. created_specs.json must be valid UTF-8, an array, and hold only strings that
  // are plain capability names.
  const Case cases[] = {
      {"missing", "2025-01-01-nope", none, "Archived change '2025-01-01-nope' does not exist"},
      {"dot dot", "..", none, "Archived change '..' does not exist"},
      {"dot", ".", none, "Archived change '.' does not exist"},
      {"empty", "", none, "Archived change '' does not exist"},
      {"slash", "a/b", [](const TempDir& d) { d.mkdir("openspec/changes/archive/a/b"); },
       "Archived change 'a/b' does not exist"},
      {"derived id is dot dot", "2025-01-01-..", [](const TempDir& d) { d.mkdir("openspec/changes/archive/2025-01-01-.."); },
       "Archived change '2025-01-01-..' does not exist"},
      {"derived id is empty", "2025-01-01-", [](const TempDir& d) { d.mkdir("openspec/changes/archive/2025-01-01-"); },
       "Archived change '2025-01-01-' does not exist"},
      {"change exists", kArchived, [](const TempDir& d) { d.mkdir("openspec/changes/add-user-login"); },
       "Change 'add-user-login' already exists. Please rename or delete it first."},
      {"created list not UTF-8", kArchived, [](const TempDir& d) { d.write(kSnapshot + "/created_specs.json", "[\"\xff\"]"); },
       "Failed to read created_specs.json: stream did not contain valid UTF-8"},
      {"created list not an array", kArchived, [](const TempDir& d) { d.write(kSnapshot + "/created_specs.json", "{}"); },
       "Failed to parse created_specs.json: invalid type: map, expected a sequence"},
      {"created list holds a number", kArchived,
       [](const TempDir& d) { d.write(kSnapshot + "/created_specs.json", "[\"a\",5]"); },
       "Failed to parse created_specs.json: invalid type: integer `5`, expected a string"},
      {"created list escapes the specs folder", kArchived,
       [](const TempDir& d) { d.write(kSnapshot + "/created_specs.json", "[\"a\",\"..\"]"); },
       "Failed to parse created_specs.json: invalid capability name '..'"},
      {"created list names a path", kArchived,
       [](const TempDir& d) { d.write(kSnapshot + "/created_specs.json", "[\"a\",\"../../openspec\"]"); },
       "Failed to parse created_specs.json: invalid capability name '../../openspec'"},
      {"created list names nothing", kArchived,
       [](const TempDir& d) { d.write(kSnapshot + "/created_specs.json", "[\"a\",\"\"]"); },
       "Failed to parse created_specs.json: invalid capability name ''"},
      {"snapshot specs unreadable", kArchived,
       [](const TempDir& d) {
         // The snapshot's specs folder is replaced by a plain file. Listing it fails, and the
         // system's error text is passed up unchanged.
         ASSERT_TRUE(fs::remove_dir_all(fs::WriteScope::anywhere(), d / (kSnapshot + "/specs")));
         d.write(kSnapshot + "/specs", "not a folder");
       },
       "Not a directory (os error 20)"},
      {"snapshot entry unreadable", kArchived,
       [](const TempDir& d) { ::symlink("/nonexistent", (d / (kSnapshot + "/specs/dangling")).c_str()); },
       "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    archived_project(dir);
    c.arrange(dir);
    // Taken after arrange, so that only the unarchive call's own effects are compared.
    auto before = tree(dir.path());
    auto id = unarchive_change(Project::open(dir.path()), c.archived);
    ASSERT_FALSE(id) << c.what;
    EXPECT_EQ(id.error(), c.error) << c.what;
    EXPECT_EQ(tree(dir.path()), before) << c.what;
  }
}

// A failure partway through the restore. The created spec is already removed and the change folder
// is back, while the snapshot copy of b and an unarchiving marker remain for finish_interrupted to
// complete.
TEST(Unarchive, FailuresAfterTheFirstChangeKeepTheSnapshot) {
  TempDir dir;
  archived_project(dir);
  // The restored spec's folder cannot be made: a file stands in its way.
  ASSERT_TRUE(fs::remove_dir_all(fs::WriteScope::anywhere(), dir / "openspec/specs/b"));
  dir.write("openspec/specs/b", "file");
  auto id = unarchive_change(Project::open(dir.path()), kArchived);
  ASSERT_FALSE(id);
  // The error is the plain system text of the failed folder creation, with nothing wrapped around
  // it.
  EXPECT_EQ(id.error(), "File exists (os error 17)");
  EXPECT_FALSE(fs::exists(dir / "openspec/specs/a"));
  // The snapshot copy of b must survive, because it is the only source left for finishing the
  // restore.
  EXPECT_EQ(dir.read(kSnapshot + "/specs/b/spec.md"), "b before\n");
  // The folder went back first; the snapshot keeps the record that the
  // unarchive began, and the next command finishes the restore.
  EXPECT_TRUE(fs::is_dir(dir / "openspec/changes/add-user-login"));
  // lexists rather than exists, so even a dangling link left at the archive path would count as
  // present.
  EXPECT_FALSE(fs::lexists(dir / ("openspec/changes/archive/" + kArchived)));
  EXPECT_TRUE(fs::exists(dir / (kSnapshot + "/unarchiving")));
  // Removing the blocking file lets the pending restore go through.
  ASSERT_TRUE(fs::remove_file(fs::WriteScope::anywhere(), dir / "openspec/specs/b"));
  // Called on a fresh Project. It finds the unarchiving marker, writes b from the snapshot, and
  // removes the whole snapshot.
  ASSERT_TRUE(finish_interrupted(Project::open(dir.path())));
  EXPECT_EQ(dir.read("openspec/specs/b/spec.md"), "b before\n");
  EXPECT_FALSE(fs::lexists(dir / kSnapshot));
}

TEST(Unarchive, LinksLeadingOutOfTheProjectAreNotWrittenThrough) {
  // Each case links one place the restore writes to outside the project. A
  // created spec that is a link goes as a link; its target stays.
  struct Case {
    const char* linked;
    bool refused;
  };
  // The three places linked in turn: b's spec file, b's folder, and the created capability a. The
  // first two are restore targets and must be refused; the third is only deleted.
  const Case cases[] = {{"openspec/specs/b/spec.md", true}, {"openspec/specs/b", true}, {"openspec/specs/a", false}};
  for (const Case& c : cases) {
    TempDir outside, dir;
    outside.write("spec.md", "outside\n");
    archived_project(dir);
    std::string place = dir / c.linked;
    // One of the two removals must succeed, whether the place is a folder or a file.
    ASSERT_TRUE(fs::remove_dir_all(fs::WriteScope::anywhere(), place) || fs::remove_file(fs::WriteScope::anywhere(), place));
    // A .md place links to the outside file and a folder place links to the outside folder, so a
    // write through either link would change outside/spec.md.
    std::string target = std::string(c.linked).ends_with(".md") ? outside / "spec.md" : outside.path();
    ASSERT_EQ(::symlink(target.c_str(), place.c_str()), 0);
    auto id = unarchive_change(Project::open(dir.path()), kArchived);
    // Checked before branching: the outside file keeps its text whether the call was refused or
    // succeeded.
    EXPECT_EQ(outside.read("spec.md"), "outside\n") << c.linked;
    if (c.refused) {
      ASSERT_FALSE(id) << c.linked;
      EXPECT_NE(id.error().find("is a link that leads outside the project"), std::string::npos) << id.error();
      // A refused restore keeps its snapshot, so the restore can be retried later.
      EXPECT_TRUE(fs::exists(dir / kSnapshot)) << c.linked;
    } else {
      ASSERT_TRUE(id) << id.error();
      // Only the link itself is removed; its target is checked unchanged above.
      EXPECT_FALSE(fs::lexists(place));
    }
  }
}

// can_unarchive judges only the archive entry. kArchived passes even though a change named
// add-user-login already exists. A file entry, a missing name, ".", "..", an empty name or a
// nested path all give false.
TEST(Unarchive, CanUnarchive) {
  TempDir dir;
  archived_project(dir);
  // The colliding change folder does not make can_unarchive false, although unarchive_change
  // refuses this case.
  dir.mkdir("openspec/changes/add-user-login");
  dir.write("openspec/changes/archive/2025-01-01-file", "x");
  dir.mkdir("openspec/changes/archive/a/b");
  EXPECT_TRUE(can_unarchive(Project::open(dir.path()), kArchived));
  for (const char* id : {"2025-01-01-file", "2025-01-01-nope", "..", ".", "", "a/b"}) {
    EXPECT_FALSE(can_unarchive(Project::open(dir.path()), id)) << id;
  }
}

// One shared fixture. Every refusal of both functions runs first and must leave the tree
// unchanged; the successful deletions run after that.
TEST(Delete, ChangesAndArchivedChanges) {
  TempDir dir;
  archived_project(dir);
  dir.write("openspec/changes/c1/proposal.md", "p");
  // Started marker that delete_change must remove together with the c1 folder.
  dir.write(".brevora/changes/c1.started", "abc");
  // A change without a marker must be deletable too.
  dir.write("openspec/changes/no-marker/tasks.md", "t");
  dir.write("openspec/changes/file-change", "x");
  dir.write("openspec/changes/archive/2025-01-01-file", "x");
  dir.mkdir("openspec/changes/a/b");
  dir.mkdir("openspec/changes/archive/a/b");

  struct Case {
    std::string id;
    std::string error;
  };
  // "archive" is refused by name. An entry that is a file gets its own message. Names that are not
  // one plain entry read as not found.
  const Case change_refusals[] = {
      {"archive", "Cannot delete the archive directory"},
      {"nope", "Change 'nope' not found"},
      {"file-change", "'file-change' is not a directory"},
      {"..", "Change '..' not found"},
      {".", "Change '.' not found"},
      {"", "Change '' not found"},
      {"a/b", "Change 'a/b' not found"},
  };
  const Case archived_refusals[] = {
      {"nope", "Archived item 'nope' not found"},
      {"2025-01-01-file", "'2025-01-01-file' is not a directory"},
      {"..", "Archived item '..' not found"},
      {".", "Archived item '.' not found"},
      {"", "Archived item '' not found"},
      {"a/b", "Archived item 'a/b' not found"},
  };
  auto before = tree(dir.path());
  for (const auto& c : change_refusals) {
    auto r = delete_change(Project::open(dir.path()), c.id);
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error(), c.error);
  }
  for (const auto& c : archived_refusals) {
    auto r = delete_archived(Project::open(dir.path()), c.id);
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(tree(dir.path()), before);

  ASSERT_TRUE(delete_change(Project::open(dir.path()), "c1"));
  EXPECT_FALSE(fs::lexists(dir / "openspec/changes/c1"));
  EXPECT_FALSE(fs::lexists(dir / ".brevora/changes/c1.started"));
  ASSERT_TRUE(delete_change(Project::open(dir.path()), "no-marker"));
  EXPECT_FALSE(fs::lexists(dir / "openspec/changes/no-marker"));
  // Deleting an archived change also removes its snapshot, but .brevora/snapshots itself stays.
  ASSERT_TRUE(delete_archived(Project::open(dir.path()), kArchived));
  EXPECT_FALSE(fs::lexists(dir / ("openspec/changes/archive/" + kArchived)));
  EXPECT_FALSE(fs::lexists(dir / kSnapshot));
  EXPECT_TRUE(fs::is_dir(dir / ".brevora/snapshots"));
}

// Deleting an archived change, editing a spec it had changed, then archiving
// a new change of the same id on the same day: restoring that one must not
// bring back the first archive's copy of the edited spec.
TEST(Delete, ArchivedChangeTakesItsSnapshotAlong) {
  TempDir dir;
  const std::string spec_a = "# a\n\n## Requirements\n\n### Requirement: A\nfirst\n";
  const std::string spec_b = "# b\n\n## Requirements\n\n### Requirement: B\nfirst\n";
  dir.write("openspec/specs/a/spec.md", spec_a);
  dir.write("openspec/specs/b/spec.md", spec_b);
  dir.write("openspec/changes/c/specs/a/spec.md", "## MODIFIED Requirements\n### Requirement: A\nsecond\n");
  // The first archive changes a only, so its snapshot records a's pre-change text under the
  // archived id.
  auto first = archive_change_full(Project::open(dir.path()), "c", false, false);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(delete_archived(Project::open(dir.path()), first->archived_id));
  // The snapshot leaves together with the archived folder.
  EXPECT_FALSE(fs::lexists(dir / (".brevora/snapshots/" + first->archived_id)));

  const std::string edited_a = "# a\n\n## Requirements\n\n### Requirement: A\nedited later\n";
  dir.write("openspec/specs/a/spec.md", edited_a);
  dir.write("openspec/changes/c/specs/b/spec.md", "## MODIFIED Requirements\n### Requirement: B\nsecond\n");
  // The second archive of c changes b only, so its snapshot has b and not a.
  auto second = archive_change_full(Project::open(dir.path()), "c", false, false);
  ASSERT_TRUE(second) << second.error();
  // Both runs produce the same archived id, so a leftover first snapshot would sit exactly where
  // the second one is read.
  ASSERT_EQ(second->archived_id, first->archived_id);
  auto restored = unarchive_change(Project::open(dir.path()), second->archived_id);
  ASSERT_TRUE(restored) << restored.error();
  // The second archive did not touch a, so restoring it leaves the later edit in place.
  EXPECT_EQ(dir.read("openspec/specs/a/spec.md"), edited_a);
  EXPECT_EQ(dir.read("openspec/specs/b/spec.md"), spec_b);
}

// A deletion that was cut short after its folder left the archive is
// finished by the next archive, unarchive or delete: the snapshot of its id
// first, then the folder.
TEST(Delete, AnInterruptedDeletionIsFinishedByTheNextCommand) {
  // Each command is given a name that does not exist. Any clean-up seen afterwards therefore comes
  // from the command finishing leftover deletions, not from its own work.
  struct Case {
    const char* what;
    std::function<void(const std::string&)> command;
  };
  const Case cases[] = {
      {"archive", [](const std::string& p) { (void)archive_change_full(Project::open(p), "nope", false, false); }},
      {"unarchive", [](const std::string& p) { (void)unarchive_change(Project::open(p), "nope"); }},
      {"delete archived", [](const std::string& p) { (void)delete_archived(Project::open(p), "nope"); }},
      {"delete change", [](const std::string& p) { (void)delete_change(Project::open(p), "nope"); }},
  };
  // A half-deleted folder still in the archive, named with the .brevora-deleting- prefix before
  // its archived id. The snapshot of that id must go as well.
  const std::string beside = "openspec/changes/archive/.brevora-deleting-2025-01-01-other";
  for (const auto& c : cases) {
    TempDir dir;
    archived_project(dir);
    // Reproduces a deletion cut short: the archived folder has moved into .brevora/deleting while
    // its snapshot still exists.
    ASSERT_TRUE(fs::create_dir_all(dir / ".brevora/deleting"));
    ASSERT_TRUE(fs::rename(fs::WriteScope::anywhere(), dir / ("openspec/changes/archive/" + kArchived),
                           dir / (".brevora/deleting/" + kArchived)));
    dir.write(beside + "/tasks.md", "- [x] done\n");
    dir.write(".brevora/snapshots/2025-01-01-other/specs/b/spec.md", "other b\n");
    // Neither half-deleted entry is offered for unarchiving.
    EXPECT_FALSE(can_unarchive(Project::open(dir.path()), kArchived)) << c.what;
    EXPECT_FALSE(can_unarchive(Project::open(dir.path()), fs::file_name(beside))) << c.what;
    c.command(dir.path());
    EXPECT_FALSE(fs::lexists(dir / kSnapshot)) << c.what;
    EXPECT_FALSE(fs::lexists(dir / ".brevora/snapshots/2025-01-01-other")) << c.what;
    EXPECT_FALSE(fs::lexists(dir / ".brevora/deleting")) << c.what;
    EXPECT_FALSE(fs::lexists(dir / beside)) << c.what;
    // Finishing a deletion drops the snapshot without restoring from it, so b keeps its merged
    // text.
    EXPECT_EQ(dir.read("openspec/specs/b/spec.md"), "merged with trace blocks\n") << c.what;
  }
}

// A change or archive folder (or a snapshot) that is a symbolic link is
// removed as a link; what it points to stays whole.
TEST(Delete, LinkedFoldersAreRemovedAsLinks) {
  TempDir dir;
  TempDir elsewhere;
  elsewhere.write("change/proposal.md", "p");
  elsewhere.write("archived/tasks.md", "t");
  elsewhere.write("snapshot/specs/b/spec.md", "b before\n");
  // Tree of the link targets, compared at the end to show that nothing behind the links was
  // changed.
  auto outside = tree(elsewhere.path());
  dir.mkdir("openspec/changes/archive");
  dir.mkdir(".brevora/snapshots");
  dir.write(".brevora/changes/linked.started", "abc");
  sh("ln -s '" + (elsewhere / "change") + "' '" + (dir / "openspec/changes/linked") + "'");
  sh("ln -s '" + (elsewhere / "archived") + "' '" + (dir / ("openspec/changes/archive/" + kArchived)) + "'");
  // The snapshot itself is a link, so delete_archived must unlink it rather than empty its target.
  sh("ln -s '" + (elsewhere / "snapshot") + "' '" + (dir / kSnapshot) + "'");

  auto change = delete_change(Project::open(dir.path()), "linked");
  ASSERT_TRUE(change) << change.error();
  EXPECT_FALSE(fs::lexists(dir / "openspec/changes/linked"));
  EXPECT_FALSE(fs::lexists(dir / ".brevora/changes/linked.started"));
  auto archived = delete_archived(Project::open(dir.path()), kArchived);
  ASSERT_TRUE(archived) << archived.error();
  EXPECT_FALSE(fs::lexists(dir / ("openspec/changes/archive/" + kArchived)));
  EXPECT_FALSE(fs::lexists(dir / kSnapshot));
  EXPECT_EQ(tree(elsewhere.path()), outside);
}

// Archiving and then unarchiving returns openspec to the tree it had before, except for the
// archive folder that archiving creates, and leaves no snapshot behind.
TEST(Unarchive, RoundTripThroughArchive) {
  TempDir dir;
  dir.write("openspec/specs/b/spec.md", "# b\n\n## Requirements\n\n### Requirement: Old\nold\n");
  dir.write("openspec/changes/add-user-login/specs/a/spec.md", "## ADDED Requirements\n### Requirement: New\nn\n");
  dir.write("openspec/changes/add-user-login/specs/b/spec.md", "## REMOVED Requirements\n### Requirement: Old\n");
  dir.write("openspec/changes/add-user-login/tasks.md", "- [ ] t\n");
  auto before = tree(dir / "openspec");
  auto archived = archive_change_full(Project::open(dir.path()), "add-user-login", false, false);
  ASSERT_TRUE(archived) << archived.error();
  auto id = unarchive_change(Project::open(dir.path()), archived->archived_id);
  ASSERT_TRUE(id) << id.error();
  auto after = tree(dir / "openspec");
  // The archive folder that archiving made is left out of the comparison.
  after.erase("changes/archive");
  EXPECT_EQ(after, before);
  EXPECT_FALSE(fs::exists(dir / (".brevora/snapshots/" + archived->archived_id)));
}

}  // namespace
}  // namespace brevora::changes
