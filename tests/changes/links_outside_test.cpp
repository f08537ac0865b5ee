// The lifecycle commands against a project whose data or archive folders are
// links leading out of it, standing or swapped in while a command runs.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "agents/openspec_setup.h"
#include "changes/archive.h"
#include "changes/unarchive.h"
#include "search/connection.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/time.h"
#include "util/write_scope.h"
#include "util/project.h"

namespace brevora::changes {
namespace {

using brevora::testing::sh;
using brevora::testing::TempDir;

const std::string kArchived = "2025-03-07-add-user-login";
const std::string kSnapshot = ".brevora/snapshots/2025-03-07-add-user-login";
constexpr const char* kRefusal = "is a link that leads outside the project";

// Every entry below `root` with its kind and permission bits, so that a
// move, a removal or a mode change shows.
std::string listing(const std::string& root) {
  return sh("cd '" + root + "' && find . -printf '%p %y %m %s\\n' | LC_ALL=C sort");
}

// A project with the archived change add-user-login (which created
// capability a and updated b) and the change c1 with a delta spec.
void lifecycle_project(const TempDir& dir) {
  dir.write("openspec/changes/archive/" + kArchived + "/tasks.md", "- [x] done\n");
  dir.write("openspec/specs/a/spec.md", "created\n");
  dir.write("openspec/specs/b/spec.md", "merged\n");
  dir.write(kSnapshot + "/specs/b/spec.md", "b before\n");
  dir.write(kSnapshot + "/created_specs.json", "[\"a\"]");
  dir.write("openspec/changes/c1/tasks.md", "- [ ] one\n");
  dir.write("openspec/changes/c1/specs/c/spec.md", "## ADDED Requirements\n### Requirement: New\nn\n");
}

// Outside the project, what each linked folder would hold: an archived
// change, a snapshot, a deletion under way, and a folder only its owner may
// enter.
void outside_tree(const TempDir& outside) {
  outside.write(kArchived + "/tasks.md", "outside\n");
  outside.write(kArchived + "/specs/b/spec.md", "outside b\n");
  outside.write(kArchived + "/created_specs.json", "[\"b\"]");
  outside.write("2025-01-01-c1/specs/c/spec.md", "outside c\n");
  outside.write("c1/proposal.md", "outside\n");
  outside.write("locked/inner/file", "x");
  sh("chmod 500 '" + (outside / "locked/inner") + "' '" + (outside / "locked") + "'");
}

int exchange(const std::string& a, const std::string& b) {
  return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE));
}

struct Command {
  const char* what;
  std::function<Result<void>(const std::string&)> run;
};

const Command kCommands[] = {
    {"archive", [](const std::string& p) -> Result<void> {
       auto r = archive_change_full(Project::open(p), "c1", false, true);
       if (!r) return Err(r.error());
       return {};
     }},
    {"unarchive", [](const std::string& p) -> Result<void> {
       auto r = unarchive_change(Project::open(p), kArchived);
       if (!r) return Err(r.error());
       return {};
     }},
    {"delete change", [](const std::string& p) { return delete_change(Project::open(p), "c1"); }},
    {"delete archived", [](const std::string& p) { return delete_archived(Project::open(p), kArchived); }},
};

TEST(LinksOutside, AnArchiveOrDataFolderLeadingOutsideIsRefusedBeforeAnythingChanges) {
  struct Case {
    const char* place;
    // The commands that do not need the place and go on.
    std::vector<std::string> unaffected;
  };
  const Case cases[] = {
      {"openspec/changes/archive", {}},
      {".brevora/snapshots", {}},
      {".brevora/deleting", {}},
  };
  for (const Case& c : cases) {
    for (const Command& command : kCommands) {
      TempDir dir, outside;
      lifecycle_project(dir);
      outside_tree(outside);
      const std::string place = dir / c.place;
      if (fs::lexists(place)) sh("cp -a '" + place + "/.' '" + outside.path() + "/' && rm -rf '" + place + "'");
      ASSERT_TRUE(fs::create_dir_all(fs::parent(place)));
      ASSERT_EQ(::symlink(outside.path().c_str(), place.c_str()), 0);
      const std::string before_outside = listing(outside.path());
      const std::string before_inside = listing(dir.path());
      const bool unaffected = std::find(c.unaffected.begin(), c.unaffected.end(), command.what) != c.unaffected.end();
      const std::string label = std::string(c.place) + ", " + command.what;

      EXPECT_FALSE(can_unarchive(Project::open(dir.path()), kArchived)) << label;
      Result<void> result = command.run(dir.path());
      EXPECT_EQ(listing(outside.path()), before_outside) << label;
      if (unaffected) {
        EXPECT_TRUE(result) << label << ": " << result.error();
        continue;
      }
      ASSERT_FALSE(result) << label;
      EXPECT_NE(result.error().find(kRefusal), std::string::npos) << label << ": " << result.error();
      EXPECT_EQ(listing(dir.path()), before_inside) << label;
    }
  }
}

// Swaps `place` for a link to `outside` and back as fast as it can while
// `body` runs; with `ready`, only once it has answered true.
void while_swapping(const std::string& place, const std::string& outside, const std::function<void()>& body,
                    const std::function<bool()>& ready = {}) {
  const std::string link = place + ".swap";
  ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
  ASSERT_EQ(exchange(place, link), 0) << "the file system cannot exchange entries";
  ASSERT_EQ(exchange(place, link), 0);
  {
    std::jthread swapper([&](std::stop_token stop) {
      while (ready && !stop.stop_requested() && !ready()) {
      }
      while (!stop.stop_requested()) exchange(place, link);
    });
    body();
  }
  if (fs::is_symlink(place) && fs::lexists(link)) exchange(place, link);
  if (fs::is_symlink(link)) (void)fs::remove_file(fs::WriteScope::anywhere(), link);
}

TEST(LinksOutside, AFolderSwappedForALinkMidwayNeverTakesACommandOutside) {
  constexpr int kRounds = 40;
  // The folders of the archive, the snapshots and the deletions, swapped
  // while a change is archived and restored and archived changes are
  // deleted.
  for (const char* place : {"openspec/changes/archive", ".brevora/snapshots", ".brevora/deleting"}) {
    TempDir dir, outside;
    lifecycle_project(dir);
    outside_tree(outside);
    dir.mkdir(".brevora/deleting");
    for (int round = 0; round < kRounds; ++round) {
      const std::string id = "2025-01-01-gone" + std::to_string(round);
      dir.write("openspec/changes/archive/" + id + "/specs/x/spec.md", "x\n");
      dir.write(".brevora/snapshots/" + id + "/specs/x/spec.md", "x\n");
    }
    const std::string before_outside = listing(outside.path());
    while_swapping(dir / place, outside.path(), [&] {
      const std::string archived = time::format_local_now("%Y-%m-%d") + "-c1";
      for (int round = 0; round < kRounds; ++round) {
        (void)archive_change_full(Project::open(dir.path()), "c1", false, true);
        (void)unarchive_change(Project::open(dir.path()), archived);
        (void)delete_archived(Project::open(dir.path()), "2025-01-01-gone" + std::to_string(round));
      }
    });
    EXPECT_EQ(listing(outside.path()), before_outside) << place;
  }
  // A change folder, and a folder inside it, swapped while it is deleted.
  for (const char* below : {"", "/specs"}) {
    TempDir dir, outside;
    outside_tree(outside);
    const std::string before_outside = listing(outside.path());
    for (int round = 0; round < kRounds; ++round) {
      const std::string id = "gone" + std::to_string(round);
      dir.write("openspec/changes/" + id + "/specs/x/spec.md", "x\n");
      dir.write("openspec/changes/" + id + "/tasks.md", "t\n");
      while_swapping(dir / ("openspec/changes/" + id + below), outside.path(),
                     [&] { (void)delete_change(Project::open(dir.path()), id); });
    }
    EXPECT_EQ(listing(outside.path()), before_outside) << "changes/<id>" << below;
  }
}

// The temporary name that the set-up of `project` builds openspec/ under,
// once it is there; "" before.
std::string building_name(const std::string& project) {
  Result<fs::DirListing> entries = fs::list_dir(project);
  if (!entries) return "";
  for (const fs::DirEntry& entry : *entries) {
    if (entry.name.starts_with(".openspec.")) return entry.name;
  }
  return "";
}

TEST(LinksOutside, AFolderSwappedForALinkAfterItsCheckNeverTakesARenameOrRemovalOutside) {
  struct Case {
    const char* what;
    int rounds;
    const char* place;  // swapped for a link to the outside folder: below the project, or "" for the project
    std::function<void(const TempDir& outside)> outside;
    std::function<void(const TempDir& dir)> project;
    std::function<void(const std::string& project)> run;
    // With a mirror, swapping starts once it has made the outside folder
    // hold what the command builds under a name of its own choosing.
    std::function<bool(const std::string& project, const TempDir& outside)> mirror;
  };
  const Case cases[] = {
      {"a spec folder's removal", 60, "openspec/specs", [](const TempDir& o) { o.write("a/spec.md", "outside a\n"); },
       lifecycle_project, [](const std::string& p) { (void)unarchive_change(Project::open(p), kArchived); }, {}},
      {"a failed archive's set-back", 40, "openspec/changes", [](const TempDir& o) { o.mkdir("archive"); },
       [](const TempDir& d) {
         d.write("openspec/changes/c1/specs/c/spec.md", "## ADDED Requirements\n### Requirement: Empty\n");
       },
       [](const std::string& p) { (void)archive_change_full(Project::open(p), "c1", false, false); }, {}},
      // A database that is no database is built again. SQLite opens the
      // database and its journal by path, so the outside folder holds a file
      // that is no database and a folder where the journal would go: SQLite
      // itself writes nothing there.
      {"the index's rebuild", 40, ".brevora",
       [](const TempDir& o) {
         o.write("brevora.db", std::string(200, 'x'));
         o.write("brevora.db-journal/kept", "");
       },
       [](const TempDir& d) {
         d.write("openspec/specs/a/spec.md", "a\n");
         d.write(".brevora/brevora.db", std::string(200, 'x'));
       },
       [](const std::string& p) { (void)search::DatabaseManager().init(p); }, {}},
      // The tool files and the .gitignore entry are written in the scope of
      // their own: the outside .gitignore holds the entry already, and no
      // tool is set up.
      {"the set-up's placing of openspec/", 20, "", [](const TempDir& o) { o.write(".gitignore", ".brevora/\n"); },
       [](const TempDir&) {}, [](const std::string& p) { (void)agents::init_openspec(Project::open(p), {}); },
       [](const std::string& p, const TempDir& o) {
         const std::string name = building_name(p);
         return !name.empty() && ::mkdir((o / name).c_str(), 0777) == 0;
       }},
  };
  for (const Case& c : cases) {
    TempDir outside;
    c.outside(outside);
    const std::string before_outside = listing(outside.path());
    for (int round = 0; round < c.rounds; ++round) {
      TempDir project;
      c.project(project);
      std::function<bool()> ready;
      if (c.mirror) ready = [&] { return c.mirror(project.path(), outside); };
      const std::string place = *c.place ? project / c.place : project.path();
      while_swapping(place, outside.path(), [&] { c.run(project.path()); }, ready);
      // What the mirror made, unless the command took it.
      for (const fs::DirEntry& entry : fs::list_dir(outside.path()).value_or(fs::DirListing{})) {
        if (entry.name.starts_with(".openspec.")) (void)fs::remove_dir(fs::WriteScope::anywhere(), entry.path);
      }
    }
    EXPECT_EQ(listing(outside.path()), before_outside) << c.what;
  }
}

}  // namespace
}  // namespace brevora::changes
