// Archive, delete_archived and delete_change killed with SIGKILL before each of their
// changes to the file system in turn (changes_crash_probe), then what the
// project shows and what the next command makes of it.

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "changes/archive.h"
#include "changes/preview.h"
#include "changes/recovery.h"
#include "changes/unarchive.h"
#include "project_tree.h"
#include "search/sync.h"
#include "search/walk.h"
#include "support/fixtures.h"
#include "support/own_mounts.h"
#include "support/temp_dir.h"
#include "util/archive_name.h"
#include "util/data_folder.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/process.h"
#include "workspace/listings.h"
#include "util/project.h"

namespace brevora::changes {
namespace {

using brevora::testing::TempDir;
using testing::tree;
using Tree = std::map<std::string, std::string>;

// Two zones 26 hours apart: their local dates always differ.
constexpr const char* kEarlierDay = "<-12>12";
constexpr const char* kLaterDay = "<+14>-14";

// With `other_device`, renames into and out of that folder fail with EXDEV
// in the probe, as if it were another file system.
process::Output probe(const std::string& command, const std::string& project, const std::string& id, long at,
                      const char* zone, const std::string& other_device = "") {
  process::Options options;
  options.env["TZ"] = zone;
  if (!other_device.empty()) options.env["CRASH_PROBE_OTHER_DEVICE"] = other_device;
  options.time_limit = std::chrono::seconds(120);
  auto ran = process::run(
      {brevora::testing::built_program("tests/changes/changes_crash_probe"), command, project, id, std::to_string(at)},
      options);
  EXPECT_TRUE(ran) << ran.error();
  return ran.value_or(process::Output{});
}

bool killed(const process::Output& run) { return !run.exited && run.signal == SIGKILL; }

// Copies the project in `from` into the empty folder `to`, modes and links kept.
void copy_project(const TempDir& from, const TempDir& to) {
  brevora::testing::sh("cp -a '" + from.path() + "/.' '" + to.path() + "'");
}

// Two main specs that the change "grow" updates, two it creates, one it
// leaves alone; a repository with changed code files, so trace blocks are written.
void grow_project(const TempDir& dir, const std::string& openspec = "openspec") {
  auto spec = [](const std::string& name, const std::string& body) {
    return "# " + name + " Specification\n\n## Purpose\n" + name + ".\n\n## Requirements\n\n" + body;
  };
  dir.write(openspec + "/specs/e0/spec.md", spec("e0", "### Requirement: Keep\nk\n\n### Requirement: Change\nc\n"));
  dir.write(openspec + "/specs/e1/spec.md", spec("e1", "### Requirement: Old\no\n\n### Requirement: Gone\ng\n"));
  dir.write(openspec + "/specs/still/spec.md", spec("still", "### Requirement: Same\ns\n"));
  const std::string change = openspec + "/changes/grow/";
  dir.write(change + "proposal.md", "# Grow\n");
  dir.write(change + "tasks.md", "- [ ] one\n");
  dir.write(change + "specs/e0/spec.md",
            "## ADDED Requirements\n### Requirement: More\nm\n\n## MODIFIED Requirements\n### Requirement: Change\n"
            "changed\n");
  dir.write(change + "specs/e1/spec.md",
            "## REMOVED Requirements\n- `### Requirement: Gone`\n\n## RENAMED Requirements\n"
            "- FROM: `### Requirement: Old`\n- TO: `### Requirement: New`\n");
  dir.write(change + "specs/n0/spec.md", "## ADDED Requirements\n### Requirement: First\nf\n");
  dir.write(change + "specs/n1/spec.md", "## ADDED Requirements\n### Requirement: Second\ns\n");
  dir.mkdir(openspec + "/changes/archive");
  testing::init_repo(dir.path());
  dir.write("src/app.cpp", "int main() {}\n");
  dir.write("tests/app_test.cpp", "// test\n");
}

// The project's files, an openspec/ folder that is a link followed.
Tree state(const std::string& project) {
  Tree files = tree(project);
  if (files["openspec"] == "<link>") {
    files.erase("openspec");
    for (auto& [path, content] : tree(fs::canonical(fs::join(project, "openspec")).value_or("")))
      files["openspec/" + path] = content;
  }
  return files;
}

// Without what the archive leaves by design after an undo: the data folder
// and the .gitignore line.
Tree without_data_folder(Tree files) {
  std::erase_if(files, [](const auto& f) { return f.first.starts_with(".brevora") || f.first == ".gitignore"; });
  return files;
}

std::string preview_of(const std::string& project) {
  auto preview = preview_archive(project, "grow");
  return preview ? json::compact(to_json(*preview)) : preview.error();
}

// Every capability that the listing or the index shows has its spec: no
// folder that holds only a temporary file, none being built.
void expect_every_spec_whole(const std::string& project) {
  auto specs = workspace::list_specs(project);
  ASSERT_TRUE(specs) << specs.error();
  for (const workspace::SpecInfo& spec : *specs) {
    EXPECT_TRUE(fs::is_file(fs::join(spec.path, "spec.md"))) << spec.id;
    EXPECT_FALSE(spec.id.starts_with('.')) << spec.id;
  }
  search::for_each_markdown_file(fs::join(project, "openspec"), [&](const std::string& path) {
    EXPECT_EQ(path.find(".tmp"), std::string::npos) << path;
  });
}

// Without the temporary files of replacements that a kill cut short, which
// no command reads.
Tree without_temporaries(Tree files) {
  std::erase_if(files, [](const auto& f) {
    const std::string name = fs::file_name(f.first);
    return name.starts_with(".") && name.ends_with(".tmp");
  });
  return files;
}

TEST(Interrupted, ArchiveGoesOnToTheResultOfOneRunAndItsUndoToTheStart) {
  TempDir fixture;
  grow_project(fixture);
  const Tree before = state(fixture.path());
  const std::string preview_before = preview_of(fixture.path());

  TempDir reference;
  copy_project(fixture, reference);
  const process::Output whole = probe("archive", reference.path(), "grow", 0, kLaterDay);
  ASSERT_TRUE(whole.success()) << whole.out;
  const Tree archived = state(reference.path());
  const std::string archived_id = json::parse(whole.out).value_or(Json::object()).value("archived_id", "");
  const long steps = std::stol(whole.err);
  ASSERT_GT(steps, 20);

  for (long at = 1; at <= steps; ++at) {
    SCOPED_TRACE("killed before change " + std::to_string(at) + " of " + std::to_string(steps));
    TempDir dir;
    copy_project(fixture, dir);
    // Odd points go on another day, even ones on the same day.
    ASSERT_TRUE(killed(probe("archive", dir.path(), "grow", at, at % 2 ? kEarlierDay : kLaterDay)));
    expect_every_spec_whole(dir.path());
    std::string restorable = archived_id;
    if (fs::exists(dir / "openspec/changes/grow")) {
      // The next command that takes the lock undoes the run; the preview then
      // shows what the first run would have done.
      auto finished = finish_interrupted(Project::open(dir.path()));
      ASSERT_TRUE(finished) << finished.error();
      EXPECT_EQ(without_temporaries(without_data_folder(state(dir.path()))), without_data_folder(before));
      EXPECT_EQ(preview_of(dir.path()), preview_before);
      // Every third point is interrupted once more at the same place; where
      // that lies after the second run's move, the change is archived below.
      if (at % 3 == 0) (void)probe("archive", dir.path(), "grow", at, kLaterDay);
    }
    if (fs::exists(dir / "openspec/changes/grow")) {
      process::Output again = probe("archive", dir.path(), "grow", 0, kLaterDay);
      ASSERT_TRUE(again.success()) << again.out;
      EXPECT_EQ(again.out, whole.out);
      EXPECT_EQ(state(dir.path()), archived);
    } else {
      auto listed = workspace::list_archived(dir.path());
      ASSERT_TRUE(listed && listed->size() == 1);
      restorable = listed->front().id;
    }
    auto restored = unarchive_change(Project::open(dir.path()), restorable);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(without_data_folder(state(dir.path())), before);
    EXPECT_EQ(tree(dir / ".brevora/snapshots"), Tree{});
  }
}

// `files` without the paths in `edited` and their folders.
Tree without_edited(Tree files, const Tree& edited) {
  for (const auto& [path, text] : edited) {
    files.erase(path);
    files.erase(fs::parent(path));
  }
  return files;
}

// Kills `command` (an archive of "grow", ticking or not) before each of its
// changes in turn; the user then edits tasks.md, a main spec the change
// modifies and one it creates.
void check_killed_archive_keeps_the_users_edits(const std::string& command) {
  TempDir fixture;
  grow_project(fixture);
  const Tree before = without_data_folder(state(fixture.path()));
  const std::string tasks = "openspec/changes/grow/tasks.md";
  const bool ticking = command == "archive-ticking";
  TempDir reference;
  copy_project(fixture, reference);
  const process::Output whole = probe(command, reference.path(), "grow", 0, kLaterDay);
  ASSERT_TRUE(whole.success()) << whole.out;
  const long steps = std::stol(whole.err);

  for (long at = 1; at <= steps; ++at) {
    SCOPED_TRACE(command + " killed before change " + std::to_string(at) + " of " + std::to_string(steps));
    TempDir dir;
    copy_project(fixture, dir);
    ASSERT_TRUE(killed(probe(command, dir.path(), "grow", at, at % 2 ? kEarlierDay : kLaterDay)));
    if (!fs::exists(dir / "openspec/changes/grow")) continue;  // archived: that run was whole
    // The user goes on working: a task of their own, a requirement of
    // their own in a main spec the change modifies and in one it creates.
    Tree edited;
    auto append = [&](const std::string& path, const std::string& text) {
      if (!fs::is_file(dir / path)) return;
      edited[path] = dir.read(path) + text;
      dir.write(path, edited[path]);
    };
    append(tasks, "- [ ] mine\n");
    append("openspec/specs/e0/spec.md", "\n### Requirement: Mine\nmine\n");
    append("openspec/specs/n0/spec.md", "\n### Requirement: Mine\nmine\n");

    // The next command that takes the lock: every edit stays, every other
    // file is as before the killed run.
    auto finished = finish_interrupted(Project::open(dir.path()));
    ASSERT_TRUE(finished) << finished.error();
    const Tree recovered = without_temporaries(without_data_folder(state(dir.path())));
    for (const auto& [path, text] : edited) EXPECT_EQ(recovered.at(path), text) << path;
    EXPECT_EQ(without_edited(recovered, edited), without_edited(before, edited));

    // The next archive merges into the user's texts.
    auto again = archive_change_full(Project::open(dir.path()), "grow", false, ticking);
    ASSERT_TRUE(again) << again.error();
    std::vector<std::string> applied = again->applied_specs;
    std::sort(applied.begin(), applied.end());
    EXPECT_EQ(applied, (std::vector<std::string>{"e0", "e1", "n0", "n1"}));
    const Tree archived = state(dir.path());
    const std::string item = "openspec/changes/archive/" + again->archived_id;
    EXPECT_NE(archived.at(item + "/tasks.md").find("mine"), std::string::npos);
    EXPECT_EQ(archived.at(item + "/tasks.md").find("[ ] one"), ticking ? std::string::npos : 2);
    for (const std::string cap : {"e0", "n0"}) {
      const std::string spec = archived.at("openspec/specs/" + cap + "/spec.md");
      EXPECT_NE(spec.find(cap == "e0" ? "### Requirement: More" : "### Requirement: First"), std::string::npos);
      EXPECT_EQ(spec.find("### Requirement: Mine") != std::string::npos,
                edited.contains("openspec/specs/" + cap + "/spec.md"))
          << spec;
    }
    EXPECT_EQ(tree(dir / (".brevora/snapshots/" + again->archived_id)).count("digests.json"), 0u);

    // Its unarchive gives the tree before the killed run, but for what the
    // user edited and the tasks the archive ticked.
    auto restored = unarchive_change(Project::open(dir.path()), again->archived_id);
    ASSERT_TRUE(restored) << restored.error();
    Tree after = without_temporaries(without_data_folder(state(dir.path())));
    EXPECT_NE(after.at(tasks).find("mine"), std::string::npos);
    Tree untouched = edited;
    untouched[tasks] = "";
    EXPECT_EQ(without_edited(after, untouched), without_edited(before, untouched));
    EXPECT_EQ(tree(dir / ".brevora/snapshots"), Tree{});
  }
}

TEST(Interrupted, AKilledArchiveIsUndoneByTheNextCommandOverNoneOfTheUsersEdits) {
  check_killed_archive_keeps_the_users_edits("archive");
}

TEST(Interrupted, AKilledTickingArchiveIsUndoneByTheNextCommandOverNoneOfTheUsersEdits) {
  check_killed_archive_keeps_the_users_edits("archive-ticking");
}

TEST(Interrupted, DeletingTheChangeAfterAKilledArchiveSetsTheSpecsBackButTheUsersEdits) {
  TempDir fixture;
  grow_project(fixture);
  const Tree before = state(fixture.path());
  Tree deleted = before;
  std::erase_if(deleted, [](const auto& f) { return f.first.starts_with("openspec/changes/grow"); });
  TempDir reference;
  copy_project(fixture, reference);
  const process::Output whole = probe("archive", reference.path(), "grow", 0, kLaterDay);
  ASSERT_TRUE(whole.success()) << whole.out;
  const long steps = std::stol(whole.err);

  for (long at = 1; at <= steps; ++at) {
    SCOPED_TRACE("killed before change " + std::to_string(at) + " of " + std::to_string(steps));
    TempDir dir;
    copy_project(fixture, dir);
    ASSERT_TRUE(killed(probe("archive", dir.path(), "grow", at, at % 2 ? kEarlierDay : kLaterDay)));
    if (!fs::exists(dir / "openspec/changes/grow")) continue;  // archived: nothing to delete
    // A spec edited after the kill keeps the user's text.
    Tree expected = deleted;
    if (at % 2 == 0) {
      dir.write("openspec/specs/e0/spec.md", "edited\n");
      expected["openspec/specs/e0/spec.md"] = "edited\n";
    }
    auto removed = delete_change(Project::open(dir.path()), "grow");
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(without_temporaries(without_data_folder(state(dir.path()))), expected);
    EXPECT_EQ(tree(dir / ".brevora/snapshots"), Tree{});
  }
}

TEST(Interrupted, UnarchiveRunAgainEndsAtTheStartWithNoTemporaryFileLeft) {
  TempDir fixture;
  grow_project(fixture);
  const Tree before = without_data_folder(state(fixture.path()));
  auto archived = archive_change_full(Project::open(fixture.path()), "grow", false, false);
  ASSERT_TRUE(archived) << archived.error();
  // The user removed an updated capability since: restoring brings its folder back.
  brevora::testing::sh("rm -r '" + (fixture / "openspec/specs/e0") + "'");
  TempDir reference;
  copy_project(fixture, reference);
  const process::Output whole = probe("unarchive", reference.path(), archived->archived_id, 0, kLaterDay);
  ASSERT_TRUE(whole.success()) << whole.out;
  ASSERT_EQ(without_data_folder(state(reference.path())), before);
  const long steps = std::stol(whole.err);

  for (long at = 1; at <= steps; ++at) {
    SCOPED_TRACE("killed before change " + std::to_string(at) + " of " + std::to_string(steps));
    TempDir dir;
    copy_project(fixture, dir);
    ASSERT_TRUE(killed(probe("unarchive", dir.path(), archived->archived_id, at, kLaterDay)));
    expect_every_spec_whole(dir.path());
    // Killed after the folder went back, the next command's recovery
    // restores the specs that were still to be restored.
    if (can_unarchive(Project::open(dir.path()), archived->archived_id)) {
      auto restored = unarchive_change(Project::open(dir.path()), archived->archived_id);
      ASSERT_TRUE(restored) << restored.error();
    } else {
      auto finished = finish_interrupted(Project::open(dir.path()));
      ASSERT_TRUE(finished) << finished.error();
    }
    EXPECT_EQ(without_data_folder(state(dir.path())), before);
  }
}

// A folder on another file system than the temporary folders, or "".
std::string other_device_dir(const TempDir& beside) {
  struct stat here, there;
  if (::stat(beside.path().c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0) return "";
  if (here.st_dev == there.st_dev) return "";
  char pattern[] = "/dev/shm/brevora-test-XXXXXX";
  return ::mkdtemp(pattern) ? pattern : "";
}

// Archives "grow" in a fresh project (made by `make`), then deletes it,
// killed before each change in turn.
void check_interrupted_deletes(const std::function<void(const TempDir&)>& make) {
  struct Archived {
    std::string id;
    Tree before;    // the project before the archive
    Tree archived;  // and after it
  };
  auto archived_project = [&](const TempDir& dir) {
    make(dir);
    Archived a{"", state(dir.path()), {}};
    auto archived = archive_change_full(Project::open(dir.path()), "grow", false, false);
    EXPECT_TRUE(archived) << archived.error();
    a.id = archived.value_or(ArchiveFullResult{}).archived_id;
    a.archived = state(dir.path());
    return a;
  };
  TempDir reference;
  const std::string id = archived_project(reference).id;
  const process::Output whole = probe("delete", reference.path(), id, 0, kLaterDay);
  ASSERT_TRUE(whole.success()) << whole.out;
  const long steps = std::stol(whole.err);

  for (long at = 1; at <= steps; ++at) {
    SCOPED_TRACE("killed before change " + std::to_string(at) + " of " + std::to_string(steps));
    TempDir dir;
    const Archived own = archived_project(dir);
    ASSERT_EQ(own.id, id);
    ASSERT_TRUE(killed(probe("delete", dir.path(), id, at, kLaterDay)));
    auto listed = workspace::list_archived(dir.path());
    ASSERT_TRUE(listed);
    EXPECT_EQ(can_unarchive(Project::open(dir.path()), id), !listed->empty());
    if (!listed->empty()) {
      // The whole item, with the snapshot that restores it exactly.
      Tree now = state(dir.path());
      now.erase(".brevora/deleting");
      EXPECT_EQ(now, own.archived);
      auto restored = unarchive_change(Project::open(dir.path()), id);
      ASSERT_TRUE(restored) << restored.error();
      EXPECT_EQ(without_data_folder(state(dir.path())), without_data_folder(own.before));
      continue;
    }
    // Nothing of it shows: no listing, no restore, no document of the index.
    EXPECT_FALSE(can_unarchive(Project::open(dir.path()), archive_name::deleting_name(id)));
    search::for_each_markdown_file(dir / "openspec", [&](const std::string& path) {
      EXPECT_EQ(path.find("deleting"), std::string::npos) << path;
    });
    for (const auto& [path, content] : state(dir.path())) {
      if (path.starts_with("openspec/") && path.ends_with(".md")) {
        bool leftover = path.find(archive_name::deleting_name(id)) != std::string::npos;
        EXPECT_EQ(search::SyncManager::get_doc_type(dir.path(), dir / path).has_value(), !leftover) << path;
      }
    }
    auto restored = unarchive_change(Project::open(dir.path()), id);
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error(), "Archived change '" + id + "' does not exist");
    // The next command finished the deletion.
    Tree deleted = own.archived;
    std::erase_if(deleted, [&](const auto& f) {
      return f.first.starts_with("openspec/changes/archive/" + id) || f.first.starts_with(".brevora/snapshots/" + id);
    });
    EXPECT_EQ(state(dir.path()), deleted);
  }
}

TEST(Interrupted, DeletingAnArchivedChangeLeavesTheWholeItemOrNothing) {
  check_interrupted_deletes([](const TempDir& dir) { grow_project(dir); });
}

TEST(Interrupted, DeletingWithTheDataFolderOnAnotherFileSystem) {
  TempDir beside;
  struct Folders : std::vector<std::string> {
    ~Folders() {
      for (const std::string& folder : *this) brevora::testing::sh("rm -rf '" + folder + "'");
    }
  } elsewhere;
  elsewhere.push_back(other_device_dir(beside));
  if (elsewhere.front().empty()) GTEST_SKIP() << "/dev/shm is missing or on the same file system as " << beside.path();
  check_interrupted_deletes([&](const TempDir& dir) {
    std::string real = other_device_dir(dir);
    elsewhere.push_back(real);
    grow_project(dir, "linked");
    brevora::testing::sh("mv '" + (dir / "linked") + "' '" + real + "/openspec' && ln -s '" + real + "/openspec' '" +
                         (dir / "openspec") + "'");
  });
}

// A change named like an archived change that has a snapshot, beside that
// archived change and another change, each change with its starting-commit
// marker, all under `openspec` (a folder of the project, or elsewhere).
void look_alike_project(const TempDir& dir, const std::string& openspec = "openspec") {
  const std::string id = "2025-03-07-x";
  dir.write(openspec + "/specs/auth/spec.md", "# auth\n\n## Requirements\n\n### Requirement: A\na\n");
  for (const std::string& change : {id, std::string("keep")}) {
    dir.write(openspec + "/changes/" + change + "/proposal.md", "# " + change + "\n");
    dir.write(openspec + "/changes/" + change + "/tasks.md", "- [ ] one\n");
    dir.write(openspec + "/changes/" + change + "/specs/auth/spec.md",
              "## ADDED Requirements\n### Requirement: B\nb\n");
    dir.write(".brevora/changes/" + change + ".started", "0123456789abcdef0123456789abcdef01234567");
  }
  for (int i = 0; i < 20; ++i) dir.write(openspec + "/changes/" + id + "/notes/n" + std::to_string(i) + ".md", "n\n");
  dir.write(openspec + "/changes/archive/" + id + "/proposal.md", "# archived\n");
  dir.write(".brevora/snapshots/" + id + "/specs/auth/spec.md", "# auth before\n");
}

bool change_listed(const std::string& project, const std::string& id) {
  auto listed = workspace::list_changes(project);
  EXPECT_TRUE(listed) << listed.error();
  return listed && std::any_of(listed->begin(), listed->end(), [&](const auto& c) { return c.id == id; });
}

// Deletes the change "2025-03-07-x" of a fresh project (made by `make`),
// killed before each change in turn.
void check_interrupted_change_deletes(const std::function<void(const TempDir&)>& make) {
  const std::string id = "2025-03-07-x";
  TempDir reference;
  make(reference);
  const Tree before = state(reference.path());
  const process::Output whole = probe("delete-change", reference.path(), id, 0, kLaterDay);
  ASSERT_TRUE(whole.success()) << whole.out;
  const Tree deleted = state(reference.path());
  ASSERT_FALSE(change_listed(reference.path(), id));
  ASSERT_EQ(deleted.count(".brevora/snapshots/" + id + "/specs/auth/spec.md"), 1u);
  const long steps = std::stol(whole.err);
  ASSERT_GE(steps, 3);

  for (long at = 1; at <= steps; ++at) {
    SCOPED_TRACE("killed before change " + std::to_string(at) + " of " + std::to_string(steps));
    TempDir dir;
    make(dir);
    ASSERT_TRUE(killed(probe("delete-change", dir.path(), id, at, kLaterDay)));
    if (change_listed(dir.path(), id)) {
      // The whole change, with its marker.
      Tree now = state(dir.path());
      now.erase(".brevora/deleting-changes");
      EXPECT_EQ(now, before);
    } else {
      // Nothing of it shows: not archivable, no document of the index.
      auto archived = archive_change_full(Project::open(dir.path()), id, false, false);
      ASSERT_FALSE(archived);
      EXPECT_EQ(archived.error(), "Change '" + id + "' does not exist");
      search::for_each_markdown_file(dir / "openspec", [&](const std::string& path) {
        EXPECT_EQ(path.find("deleting"), std::string::npos) << path;
      });
      for (const auto& [path, content] : state(dir.path())) {
        if (path.find(data_folder::deleting_change_name(id)) != std::string::npos) {
          EXPECT_FALSE(search::SyncManager::get_doc_type(dir.path(), dir / path).has_value()) << path;
        }
      }
      // The archive call finished the deletion, the look-alike archived
      // change's snapshot untouched.
      EXPECT_EQ(state(dir.path()), deleted);
      continue;
    }
    auto again = delete_change(Project::open(dir.path()), id);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(state(dir.path()), deleted);
  }
}

TEST(Interrupted, DeletingAChangeLeavesTheWholeChangeOrNothing) {
  // The data folder on the project's file system, then on another one (the
  // openspec/ folder linked to /dev/shm), where the change goes aside within
  // openspec/ instead.
  for (bool elsewhere : {false, true}) {
    SCOPED_TRACE(elsewhere ? "openspec/ on another file system" : "one file system");
    TempDir beside;
    struct Folders : std::vector<std::string> {
      ~Folders() {
        for (const std::string& folder : *this) brevora::testing::sh("rm -rf '" + folder + "'");
      }
    } made;
    if (!elsewhere) {
      check_interrupted_change_deletes([](const TempDir& dir) { look_alike_project(dir); });
      continue;
    }
    made.push_back(other_device_dir(beside));
    if (made.front().empty()) GTEST_SKIP() << "/dev/shm is missing or on the same file system as " << beside.path();
    check_interrupted_change_deletes([&](const TempDir& dir) {
      std::string real = other_device_dir(dir);
      made.push_back(real);
      look_alike_project(dir, "linked");
      brevora::testing::sh("mv '" + (dir / "linked") + "' '" + real + "/openspec' && ln -s '" + real +
                           "/openspec' '" + (dir / "openspec") + "'");
    });
  }
}

TEST(Interrupted, AKilledArchivesTickIsUndoneByTheNextRunWithoutIt) {
  TempDir fixture;
  grow_project(fixture);
  TempDir reference;
  copy_project(fixture, reference);
  const process::Output whole = probe("archive", reference.path(), "grow", 0, kLaterDay);
  ASSERT_TRUE(whole.success()) << whole.out;
  const Tree archived = state(reference.path());
  TempDir ticking;
  copy_project(fixture, ticking);
  const process::Output ticked = probe("archive-ticking", ticking.path(), "grow", 0, kLaterDay);
  ASSERT_TRUE(ticked.success()) << ticked.out;
  const long steps = std::stol(ticked.err);

  for (long at = 1; at <= steps; ++at) {
    SCOPED_TRACE("killed before change " + std::to_string(at) + " of " + std::to_string(steps));
    TempDir dir;
    copy_project(fixture, dir);
    ASSERT_TRUE(killed(probe("archive-ticking", dir.path(), "grow", at, kLaterDay)));
    if (!fs::exists(dir / "openspec/changes/grow")) continue;  // archived, ticked: that run was whole
    process::Output again = probe("archive", dir.path(), "grow", 0, kLaterDay);
    ASSERT_TRUE(again.success()) << again.out;
    EXPECT_EQ(again.out, whole.out);
    EXPECT_EQ(state(dir.path()), archived);
  }
}

// The files below `folder` in `files`, named from there.
Tree below(const Tree& files, const std::string& folder) {
  Tree inside;
  for (const auto& [path, content] : files) {
    if (path.starts_with(folder + "/")) inside[path.substr(folder.size() + 1)] = content;
  }
  return inside;
}

// No listing, no restore and no document of the index shows a half of a
// move: a name of ours that begins with ".brevora".
void expect_no_half_shows(const std::string& project) {
  auto changes = workspace::list_changes(project);
  ASSERT_TRUE(changes) << changes.error();
  for (const auto& change : *changes) EXPECT_FALSE(change.id.starts_with(".brevora")) << change.id;
  auto archived = workspace::list_archived(project);
  ASSERT_TRUE(archived) << archived.error();
  for (const auto& item : *archived) {
    EXPECT_FALSE(item.id.starts_with(".brevora")) << item.id;
    EXPECT_FALSE(can_unarchive(Project::open(project), item.id) && item.id.starts_with(".brevora")) << item.id;
  }
  search::for_each_markdown_file(fs::join(project, "openspec"), [&](const std::string& path) {
    EXPECT_EQ(path.find("/.brevora"), std::string::npos) << path;
  });
  for (const auto& [path, content] : state(project)) {
    if (path.starts_with("openspec/") && path.find("/.brevora") != std::string::npos && path.ends_with(".md")) {
      EXPECT_FALSE(search::SyncManager::get_doc_type(project, fs::join(project, path)).has_value()) << path;
    }
  }
}

// After a kill and the next command's finishing of what it cut short
// (finish_interrupted, which every archive, unarchive and delete runs first),
// "grow" is listed in exactly one place, whole: as the change `change` or
// as the archived item `item`. Answers whether it is the active change.
bool listed_whole_once(const std::string& project, const Tree& change, const Tree& item) {
  expect_no_half_shows(project);
  auto finished = finish_interrupted(Project::open(project));
  EXPECT_TRUE(finished) << finished.error();
  expect_no_half_shows(project);
  const bool active = change_listed(project, "grow");
  auto archived = workspace::list_archived(project);
  EXPECT_TRUE(archived) << archived.error();
  const std::size_t items = archived ? archived->size() : 0;
  EXPECT_EQ(items, active ? 0u : 1u) << "the change " << (active ? "is" : "is not") << " active";
  if (active) {
    EXPECT_EQ(below(state(project), "openspec/changes/grow"), change);
  } else if (items == 1) {
    EXPECT_EQ(below(state(project), "openspec/changes/archive/" + archived->front().id), item);
  }
  return active;
}

// The real path of a project's archive folder, which the probe takes for
// another file system.
std::string archive_device(const TempDir& dir) {
  return fs::canonical(dir / "openspec/changes/archive").value_or(dir / "openspec/changes/archive");
}

TEST(Interrupted, AnArchiveAcrossFileSystemsLeavesTheChangeWholeInOneListedPlace) {
  TempDir fixture;
  grow_project(fixture);
  const Tree before = state(fixture.path());
  const Tree change = below(before, "openspec/changes/grow");
  TempDir reference;
  copy_project(fixture, reference);
  const process::Output whole = probe("archive", reference.path(), "grow", 0, kLaterDay, archive_device(reference));
  ASSERT_TRUE(whole.success()) << whole.out;
  const Tree archived = state(reference.path());
  const std::string id = json::parse(whole.out).value_or(Json::object()).value("archived_id", "");
  const Tree item = below(archived, "openspec/changes/archive/" + id);
  ASSERT_EQ(item, change);
  const long steps = std::stol(whole.err);

  for (long at = 1; at <= steps; ++at) {
    SCOPED_TRACE("killed before change " + std::to_string(at) + " of " + std::to_string(steps));
    TempDir dir;
    copy_project(fixture, dir);
    ASSERT_TRUE(killed(probe("archive", dir.path(), "grow", at, kLaterDay, archive_device(dir))));
    if (listed_whole_once(dir.path(), change, item)) {
      process::Output again = probe("archive", dir.path(), "grow", 0, kLaterDay, archive_device(dir));
      ASSERT_TRUE(again.success()) << again.out;
      EXPECT_EQ(again.out, whole.out);
    }
    Tree now = state(dir.path());
    now.erase(".brevora/snapshots/" + id + "/unfinished");  // kept by a kill after the move: complete all the same
    // The listing of the changes records their starting commits.
    std::erase_if(now, [](const auto& f) { return f.first.starts_with(".brevora/changes"); });
    EXPECT_EQ(now, archived);
    // Its undo, across file systems too, gives the start.
    process::Output undone = probe("unarchive", dir.path(), id, 0, kLaterDay, archive_device(dir));
    ASSERT_TRUE(undone.success()) << undone.out;
    EXPECT_EQ(without_data_folder(state(dir.path())), without_data_folder(before));
  }
}

// Every entry of the project whose name is one of our hidden ones.
std::vector<std::string> hidden_entries(const std::string& project) {
  std::vector<std::string> hidden;
  for (const auto& [path, content] : state(project)) {
    if (path.find("/.brevora-") != std::string::npos) hidden.push_back(path);
  }
  return hidden;
}

TEST(Interrupted, AMoveCutBetweenItsRenamesWhileTheChangeCameBackByHandKeepsBothListed) {
  TempDir fixture;
  grow_project(fixture);
  const Tree change = below(state(fixture.path()), "openspec/changes/grow");
  TempDir reference;
  copy_project(fixture, reference);
  const process::Output whole = probe("archive", reference.path(), "grow", 0, kLaterDay, archive_device(reference));
  ASSERT_TRUE(whole.success()) << whole.out;
  const std::string id = json::parse(whole.out).value_or(Json::object()).value("archived_id", "");
  const long steps = std::stol(whole.err);

  // The move is among the last steps: the kill points are tried from the
  // end until those between its two renames are passed.
  int cut = 0;
  bool cut_passed = false;
  for (long at = steps; at >= 1 && !cut_passed; --at) {
    for (const bool archive_next : {true, false}) {
      SCOPED_TRACE("killed before change " + std::to_string(at) +
                   (archive_next ? ", then archived" : ", then deleted"));
      TempDir dir;
      copy_project(fixture, dir);
      ASSERT_TRUE(killed(probe("archive", dir.path(), "grow", at, kLaterDay, archive_device(dir))));
      const bool between = fs::exists(dir / ("openspec/" + archive_name::moving_out_name(id))) &&
                           fs::exists(dir / ("openspec/changes/archive/" + archive_name::moving_in_name(id)));
      if (!between) {
        cut_passed = cut > 0;
        break;
      }
      cut += archive_next;
      // The user brings the change back meanwhile, with an edit of their own.
      brevora::testing::sh("cp -a '" + (fixture / "openspec/changes/grow") + "' '" + (dir / "openspec/changes") + "'");
      dir.write("openspec/changes/grow/proposal.md", "# Grow, by hand\n");
      if (archive_next) {
        process::Output again = probe("archive", dir.path(), "grow", 0, kLaterDay, archive_device(dir));
        ASSERT_TRUE(again.success()) << again.out;
        auto archived = workspace::list_archived(dir.path());
        ASSERT_TRUE(archived) << archived.error();
        ASSERT_EQ(archived->size(), 1u);
        EXPECT_EQ(dir.read("openspec/changes/archive/" + id + "/proposal.md"), "# Grow, by hand\n");
      } else {
        auto deleted = delete_change(Project::open(dir.path()), "grow");
        ASSERT_TRUE(deleted) << deleted.error();
      }
      EXPECT_EQ(hidden_entries(dir.path()), std::vector<std::string>{});
      expect_no_half_shows(dir.path());
      // The source that waited is listed under a name of its own, whole.
      EXPECT_TRUE(change_listed(dir.path(), "grow-recovered"));
      EXPECT_FALSE(change_listed(dir.path(), "grow"));
      EXPECT_EQ(below(state(dir.path()), "openspec/changes/grow-recovered"), change);
    }
  }
  EXPECT_GT(cut, 0);
}

TEST(Interrupted, AnUnarchiveAcrossFileSystemsLeavesTheChangeWholeInOneListedPlace) {
  TempDir fixture;
  grow_project(fixture);
  const Tree before = without_data_folder(state(fixture.path()));
  const Tree change = below(before, "openspec/changes/grow");
  auto archived = archive_change_full(Project::open(fixture.path()), "grow", false, false);
  ASSERT_TRUE(archived) << archived.error();
  const std::string id = archived->archived_id;
  const Tree item = below(state(fixture.path()), "openspec/changes/archive/" + id);
  TempDir reference;
  copy_project(fixture, reference);
  const process::Output whole = probe("unarchive", reference.path(), id, 0, kLaterDay, archive_device(reference));
  ASSERT_TRUE(whole.success()) << whole.out;
  ASSERT_EQ(without_data_folder(state(reference.path())), before);
  const long steps = std::stol(whole.err);

  for (long at = 1; at <= steps; ++at) {
    SCOPED_TRACE("killed before change " + std::to_string(at) + " of " + std::to_string(steps));
    TempDir dir;
    copy_project(fixture, dir);
    ASSERT_TRUE(killed(probe("unarchive", dir.path(), id, at, kLaterDay, archive_device(dir))));
    if (!listed_whole_once(dir.path(), change, item)) {
      process::Output again = probe("unarchive", dir.path(), id, 0, kLaterDay, archive_device(dir));
      ASSERT_TRUE(again.success()) << again.out;
    }
    EXPECT_EQ(without_data_folder(state(dir.path())), before);
  }
}

// The names of the capabilities that list_specs shows, in order.
std::vector<std::string> spec_ids(const std::string& project) {
  auto specs = workspace::list_specs(project);
  EXPECT_TRUE(specs) << specs.error();
  std::vector<std::string> ids;
  for (const auto& spec : specs.value_or(std::vector<workspace::SpecInfo>{})) ids.push_back(spec.id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Without the starting-commit markers that listing the changes records.
Tree without_markers(Tree files) {
  std::erase_if(files, [](const auto& f) { return f.first.starts_with(".brevora/changes"); });
  return files;
}

TEST(Interrupted, AKilledUnarchiveLeavesTheItemAsArchivedOrTheWholeUnarchive) {
  for (bool across : {false, true}) {
    SCOPED_TRACE(across ? "the archive on another file system" : "one file system");
    TempDir fixture;
    grow_project(fixture);
    auto archived = archive_change_full(Project::open(fixture.path()), "grow", false, false);
    ASSERT_TRUE(archived) << archived.error();
    const std::string id = archived->archived_id;
    const Tree archived_state = state(fixture.path());
    const std::vector<std::string> archived_specs = spec_ids(fixture.path());
    auto other = [&](const TempDir& dir) { return across ? archive_device(dir) : std::string(); };
    TempDir reference;
    copy_project(fixture, reference);
    const process::Output whole = probe("unarchive", reference.path(), id, 0, kLaterDay, other(reference));
    ASSERT_TRUE(whole.success()) << whole.out;
    const Tree unarchived = state(reference.path());
    const std::vector<std::string> unarchived_specs = spec_ids(reference.path());
    ASSERT_NE(unarchived_specs, archived_specs);
    Tree deleted = archived_state;
    std::erase_if(deleted, [&](const auto& f) {
      return f.first.starts_with("openspec/changes/archive/" + id) || f.first.starts_with(".brevora/snapshots/" + id);
    });
    const long steps = std::stol(whole.err);

    for (long at = 1; at <= steps; ++at) {
      for (const char* next : {"delete_archived", "unarchive_change", "list_specs"}) {
        SCOPED_TRACE("killed before change " + std::to_string(at) + " of " + std::to_string(steps) + ", then " +
                     next);
        TempDir dir;
        copy_project(fixture, dir);
        ASSERT_TRUE(killed(probe("unarchive", dir.path(), id, at, kLaterDay, other(dir))));
        const std::string command = next;
        if (command == "delete_archived") {
          auto removed = delete_archived(Project::open(dir.path()), id);
          if (removed) {
            EXPECT_EQ(state(dir.path()), deleted);
          } else {
            EXPECT_EQ(removed.error(), "Archived item '" + id + "' not found");
            EXPECT_EQ(state(dir.path()), unarchived);
          }
        } else if (command == "unarchive_change") {
          auto restored = unarchive_change(Project::open(dir.path()), id);
          if (!restored) {
            EXPECT_EQ(restored.error(), "Archived change '" + id + "' does not exist");
          }
          EXPECT_EQ(state(dir.path()), unarchived);
        } else {
          // As opening the project does, recovery first.
          auto finished = finish_interrupted(Project::open(dir.path()));
          ASSERT_TRUE(finished) << finished.error();
          auto listed = workspace::list_archived(dir.path());
          ASSERT_TRUE(listed) << listed.error();
          const bool still_archived = !listed->empty();
          EXPECT_EQ(spec_ids(dir.path()), still_archived ? archived_specs : unarchived_specs);
          EXPECT_EQ(without_markers(state(dir.path())), still_archived ? archived_state : unarchived);
        }
      }
    }
  }
}

// A project whose openspec/changes/ and openspec/changes/archive/ are each a
// file system of their own: a rename between openspec/ and openspec/changes/
// fails as well as one into or out of the archive.
struct OwnFileSystems {
  const TempDir& dir;
  explicit OwnFileSystems(const TempDir& project) : dir(project) {
    dir.mkdir("openspec/changes");
    brevora::testing::mount_tmpfs(dir / "openspec/changes", "16m");
    dir.mkdir("openspec/changes/archive");
    brevora::testing::mount_tmpfs(dir / "openspec/changes/archive", "16m");
    grow_project(dir);
  }
  ~OwnFileSystems() { brevora::testing::sh("umount -R '" + (dir / "openspec/changes") + "'"); }
};

TEST(Interrupted, WithTheChangesFolderAFileSystemOfItsOwnEveryCommandWorksAndEveryKillLeavesOnePlace) {
  std::string why;
  switch (brevora::testing::run_with_own_mounts(why)) {
    case brevora::testing::OwnMounts::kRan: return;
    case brevora::testing::OwnMounts::kUnavailable: GTEST_SKIP() << why;
    case brevora::testing::OwnMounts::kInside: break;
  }
  std::string id;
  Tree before, archived_state;
  {
    TempDir dir;
    OwnFileSystems layout(dir);
    before = state(dir.path());
    auto archived = archive_change_full(Project::open(dir.path()), "grow", false, false);
    ASSERT_TRUE(archived) << archived.error();
    id = archived->archived_id;
    archived_state = state(dir.path());
    for (const auto& [path, content] : archived_state) {
      EXPECT_EQ(path.find("/.brevora"), std::string::npos) << path;
    }
    auto restored = unarchive_change(Project::open(dir.path()), id);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(without_data_folder(state(dir.path())), without_data_folder(before));
    ASSERT_TRUE(delete_change(Project::open(dir.path()), "grow"));
    EXPECT_FALSE(fs::lexists(dir / "openspec/changes/grow"));
    Tree left = without_data_folder(state(dir.path()));
    for (const auto& [path, content] : left) {
      EXPECT_FALSE(path.starts_with("openspec/changes/grow")) << path;
      EXPECT_EQ(path.find(".brevora"), std::string::npos) << path;
    }
  }
  {
    TempDir dir;
    OwnFileSystems layout(dir);
    ASSERT_TRUE(archive_change_full(Project::open(dir.path()), "grow", false, false));
    ASSERT_TRUE(delete_archived(Project::open(dir.path()), id));
    EXPECT_EQ(tree(dir / "openspec/changes/archive"), Tree{});
  }

  // Each command killed before each of its changes: afterwards, once the
  // next command's recovery ran, the change shows in one listed place at
  // most (in exactly one for a move), whole.
  const Tree change = below(before, "openspec/changes/grow");
  struct Command {
    const char* name;
    bool archived_first;  // runs on the archived project
    bool deletes;
  };
  for (const Command& command : {Command{"archive", false, false}, Command{"unarchive", true, false},
                                 Command{"delete-change", false, true}, Command{"delete", true, true}}) {
    SCOPED_TRACE(command.name);
    const std::string target = command.archived_first ? id : "grow";
    auto make = [&](const TempDir& dir) {
      if (command.archived_first) {
        ASSERT_TRUE(archive_change_full(Project::open(dir.path()), "grow", false, false));
      }
    };
    long steps = 0;
    {
      TempDir reference;
      OwnFileSystems layout(reference);
      make(reference);
      const process::Output whole = probe(command.name, reference.path(), target, 0, kLaterDay);
      ASSERT_TRUE(whole.success()) << whole.out;
      steps = std::stol(whole.err);
    }
    for (long at = 1; at <= steps; ++at) {
      SCOPED_TRACE("killed before change " + std::to_string(at) + " of " + std::to_string(steps));
      TempDir dir;
      OwnFileSystems layout(dir);
      make(dir);
      ASSERT_TRUE(killed(probe(command.name, dir.path(), target, at, kLaterDay)));
      // Until then, in this layout alone, a half may lie in openspec/changes/
      // under its hidden name, which the listings skip.
      auto listed = workspace::list_changes(dir.path());
      ASSERT_TRUE(listed) << listed.error();
      for (const auto& c : *listed) EXPECT_FALSE(c.id.starts_with(".brevora")) << c.id;
      auto finished = finish_interrupted(Project::open(dir.path()));
      ASSERT_TRUE(finished) << finished.error();
      expect_no_half_shows(dir.path());
      const bool active = change_listed(dir.path(), "grow");
      auto archived = workspace::list_archived(dir.path());
      ASSERT_TRUE(archived) << archived.error();
      const std::size_t places = (active ? 1 : 0) + archived->size();
      EXPECT_LE(places, 1u);
      if (!command.deletes) {
        EXPECT_EQ(places, 1u);
      }
      if (active) {
        EXPECT_EQ(below(state(dir.path()), "openspec/changes/grow"), change);
      }
      if (archived->size() == 1) {
        EXPECT_EQ(below(state(dir.path()), "openspec/changes/archive/" + archived->front().id), change);
      }
      for (const auto& [path, content] : state(dir.path())) {
        if (path.starts_with("openspec/")) {
          EXPECT_EQ(path.find("/.brevora"), std::string::npos) << path;
        }
      }
    }
  }
}

}  // namespace
}  // namespace brevora::changes
