// Archive and delete_archived killed with SIGKILL before each of their
// changes to the file system in turn (changes_crash_probe), then what the
// project shows and what the next command makes of it.

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "changes/archive.h"
#include "changes/preview.h"
#include "changes/unarchive.h"
#include "project_tree.h"
#include "search/sync.h"
#include "search/walk.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"
#include "util/data_folder.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/process.h"
#include "workspace/listings.h"

namespace brevora::changes {
namespace {

using brevora::testing::TempDir;
using testing::tree;
using Tree = std::map<std::string, std::string>;

// Two zones 26 hours apart: their local dates always differ.
constexpr const char* kEarlierDay = "<-12>12";
constexpr const char* kLaterDay = "<+14>-14";

process::Output probe(const std::string& command, const std::string& project, const std::string& id, long at,
                      const char* zone) {
  process::Options options;
  options.env["TZ"] = zone;
  options.time_limit = std::chrono::seconds(120);
  auto ran = process::run(
      {brevora::testing::built_program("tests/changes/changes_crash_probe"), command, project, id, std::to_string(at)},
      options);
  EXPECT_TRUE(ran) << ran.error();
  return ran.value_or(process::Output{});
}

bool killed(const process::Output& run) { return !run.exited && run.signal == SIGKILL; }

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

TEST(Interrupted, ArchiveGoesOnToTheResultOfOneRunAndItsUndoToTheStart) {
  TempDir fixture;
  grow_project(fixture);
  const Tree before = state(fixture.path());
  const std::string preview_before = preview_of(fixture.path());

  TempDir reference;
  brevora::testing::sh("cp -a '" + fixture.path() + "/.' '" + reference.path() + "'");
  const process::Output whole = probe("archive", reference.path(), "grow", 0, kLaterDay);
  ASSERT_TRUE(whole.success()) << whole.out;
  const Tree archived = state(reference.path());
  const std::string archived_id = json::parse(whole.out).value_or(Json::object()).value("archived_id", "");
  const long steps = std::stol(whole.err);
  ASSERT_GT(steps, 20);

  for (long at = 1; at <= steps; ++at) {
    SCOPED_TRACE("killed before change " + std::to_string(at) + " of " + std::to_string(steps));
    TempDir dir;
    brevora::testing::sh("cp -a '" + fixture.path() + "/.' '" + dir.path() + "'");
    // Odd points go on another day, even ones on the same day.
    ASSERT_TRUE(killed(probe("archive", dir.path(), "grow", at, at % 2 ? kEarlierDay : kLaterDay)));
    std::string restorable = archived_id;
    if (fs::exists(dir / "openspec/changes/grow")) {
      EXPECT_EQ(preview_of(dir.path()), preview_before);
      // Every third point is interrupted once more at the same place.
      process::Output again = probe("archive", dir.path(), "grow", at % 3 ? 0 : at, kLaterDay);
      // The second run, going on from the first, may meet the same point
      // after its move: the change is archived then, and its undo is checked below.
      if (killed(again) && fs::exists(dir / "openspec/changes/grow"))
        again = probe("archive", dir.path(), "grow", 0, kLaterDay);
      if (!killed(again)) {
        ASSERT_TRUE(again.success()) << again.out;
        EXPECT_EQ(again.out, whole.out);
        EXPECT_EQ(state(dir.path()), archived);
      }
    } else {
      auto listed = workspace::list_archived(dir.path());
      ASSERT_TRUE(listed && listed->size() == 1);
      restorable = listed->front().id;
    }
    auto restored = unarchive_change(dir.path(), restorable);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(without_data_folder(state(dir.path())), before);
    EXPECT_EQ(tree(dir / ".brevora/snapshots"), Tree{});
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
    auto archived = archive_change_full(dir.path(), "grow", false, false);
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
    EXPECT_EQ(can_unarchive(dir.path(), id), !listed->empty());
    if (!listed->empty()) {
      // The whole item, with the snapshot that restores it exactly.
      Tree now = state(dir.path());
      now.erase(".brevora/deleting");
      EXPECT_EQ(now, own.archived);
      auto restored = unarchive_change(dir.path(), id);
      ASSERT_TRUE(restored) << restored.error();
      EXPECT_EQ(without_data_folder(state(dir.path())), without_data_folder(own.before));
      continue;
    }
    // Nothing of it shows: no listing, no restore, no document of the index.
    EXPECT_FALSE(can_unarchive(dir.path(), data_folder::deleting_name(id)));
    search::for_each_markdown_file(dir / "openspec", [&](const std::string& path) {
      EXPECT_EQ(path.find("deleting"), std::string::npos) << path;
    });
    for (const auto& [path, content] : state(dir.path())) {
      if (path.starts_with("openspec/") && path.ends_with(".md")) {
        bool leftover = path.find(data_folder::deleting_name(id)) != std::string::npos;
        EXPECT_EQ(search::SyncManager::get_doc_type(dir.path(), dir / path).has_value(), !leftover) << path;
      }
    }
    auto restored = unarchive_change(dir.path(), id);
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

}  // namespace
}  // namespace brevora::changes
