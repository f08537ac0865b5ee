/*
 * Checks the three workspace listings (specs, active changes and archived changes) against real
 * folder trees built in a temporary directory. Modification times are pinned with touch, so the
 * newest-first order has fixed inputs. Where entries tie or have no time, the expected order comes
 * from the system's own directory order via listing_order rather than from a sort by name. The
 * CountedGit fixture puts a logging git wrapper first on PATH. This lets tests count how often
 * list_changes runs git while it writes .brevora/changes/<id>.started markers holding the head
 * commit.
 */
#include "workspace/listings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/text.h"

namespace brevora::workspace {
namespace {

using brevora::testing::sh;
using brevora::testing::TempDir;

// Sets a path's modification time (links followed).
void set_mtime(const std::string& path, long seconds) {
  // The path is single-quoted so spaces survive the shell, and @seconds is an epoch time, e.g.
  // 1000 gives a time 1000 seconds after the epoch; -m changes only the modification time.
  sh("touch -m -d @" + std::to_string(seconds) + " '" + path + "'");
}

// Collects each item's id in order so a whole listing compares as one vector; it works for any
// info type that has an id member.
template <class T>
std::vector<std::string> ids(const std::vector<T>& list) {
  std::vector<std::string> out;
  for (const T& item : list) out.push_back(item.id);
  return out;
}

// The entry names of `root` in the order the system lists them.
std::vector<std::string> listing_order(const std::string& root) {
  std::vector<std::string> out;
  // Precondition: root exists and can be listed, since the result is dereferenced without a check.
  auto entries = fs::list_dir(root);
  for (const fs::DirEntry& e : *entries) out.push_back(e.name);
  return out;
}

// A project with no openspec folder lists as empty for all three kinds, while a file standing
// where a folder is expected gives the system error text.
TEST(Listings, MissingRootsAreEmptyAndAFileRootFails) {
  TempDir dir;
  EXPECT_TRUE(list_specs(dir.path())->empty());
  EXPECT_TRUE(list_changes(dir.path())->empty());
  EXPECT_TRUE(list_archived(dir.path())->empty());

  // Writing openspec/changes/archive as a file also creates openspec/changes as a real folder, so
  // only the archive root is broken here.
  dir.write("openspec/specs", "not a folder");
  dir.write("openspec/changes/archive", "not a folder");
  EXPECT_EQ(list_specs(dir.path()).error(), "Not a directory (os error 20)");
  EXPECT_EQ(list_archived(dir.path()).error(), "Not a directory (os error 20)");
  EXPECT_TRUE(list_changes(dir.path())->empty());  // the file "archive" is no change
  // Replaces the changes folder with a plain file, so the changes root itself is no longer a
  // directory.
  sh("rm -r '" + (dir / "openspec/changes") + "' && echo x > '" + (dir / "openspec/changes") + "'");
  EXPECT_EQ(list_changes(dir.path()).error(), "Not a directory (os error 20)");
  // Below a file nothing has a status: that is a missing root.
  EXPECT_TRUE(list_archived(dir.path())->empty());
}

TEST(Listings, SpecsNewestFirstWithoutTimeLastAndOnlyFolders) {
  TempDir dir;
  std::string root = dir / "openspec/specs";
  dir.write("openspec/specs/old/spec.md", "# old");
  dir.write("openspec/specs/new/spec.md", "# new");
  dir.mkdir("openspec/specs/bare");  // no spec.md
  dir.write("openspec/specs/notes.md", "a plain file");
  dir.write("elsewhere/linked/spec.md", "# linked");
  // A link to a folder outside the root is listed as a spec; its time comes from the target's
  // spec.md, which is set to 2000 below.
  sh("ln -s '" + (dir / "elsewhere/linked") + "' '" + root + "/linked'");
  // A dangling link is not listed, nor is notes.md: only new, linked, old, bare and loop make the
  // five expected ids.
  sh("ln -s '" + (dir / "missing") + "' '" + root + "/dangling'");
  // A link back up to the listing root is a folder like any other; nothing
  // descends into it.
  sh("ln -s .. '" + root + "/loop'");
  // The times 3000 > 2000 > 1000 fix the first three as new, linked, old; bare and loop have no
  // spec.md, so they get no time and come last.
  set_mtime(dir / "openspec/specs/old/spec.md", 1000);
  set_mtime(dir / "openspec/specs/new/spec.md", 3000);
  set_mtime(dir / "elsewhere/linked/spec.md", 2000);

  auto specs = list_specs(dir.path());
  ASSERT_TRUE(specs) << specs.error();
  std::vector<std::string> got = ids(*specs);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 3), (std::vector<std::string>{"new", "linked", "old"}));
  // "bare" and "loop" have no spec.md: last, in listing order.
  std::vector<std::string> untimed;
  // Filters the system order instead of sorting, because untimed entries keep the order list_dir
  // gives them.
  for (const std::string& name : listing_order(root)) {
    if (name == "bare" || name == "loop") untimed.push_back(name);
  }
  EXPECT_EQ(std::vector<std::string>(got.begin() + 3, got.end()), untimed);

  // JSON for a timed spec: modified is the spec.md time in seconds, and id and name are both the
  // folder name.
  EXPECT_EQ(json::compact(to_json((*specs)[0])),
            R"({"id":"new","path":")" + root + R"(/new","name":"new","modified":3000})");
  // The last entry is untimed, so modified is null; its id is taken from got because either bare
  // or loop may come last.
  EXPECT_EQ(json::compact(to_json((*specs)[4])),
            R"({"id":")" + got[4] + R"(","path":")" + root + "/" + got[4] + R"(","name":")" + got[4] +
                R"(","modified":null})");
}

TEST(Listings, ArchiveNewestFolderFirstAndEqualTimesKeepListingOrder) {
  TempDir dir;
  std::string root = dir / "openspec/changes/archive";
  // All four dated folders get the same time, 500, so their relative order has to be the listing
  // order and not the date in the name.
  for (const char* name : {"2025-01-01-c", "2025-03-01-a", "2024-12-31-b", "2025-02-01-d"}) {
    dir.write(std::string("openspec/changes/archive/") + name + "/tasks.md", "- [x] a\n- [ ] b\n");
    // Set after the write, because creating tasks.md inside the folder updates the folder's own
    // time.
    set_mtime(root + "/" + name, 500);
  }
  // The folder time decides, whatever date the name carries.
  dir.mkdir("openspec/changes/archive/2020-01-01-newest");
  // 900 is newer than every 500, so this folder comes first even though its name holds the
  // earliest date.
  set_mtime(root + "/2020-01-01-newest", 900);

  auto archived = list_archived(dir.path());
  ASSERT_TRUE(archived) << archived.error();
  std::vector<std::string> want = {"2020-01-01-newest"};
  for (const std::string& name : listing_order(root)) {
    if (name != "2020-01-01-newest") want.push_back(name);
  }
  EXPECT_EQ(ids(*archived), want);
  // With no tasks.md, has_tasks is false and both counts are zero; archived_at is the folder time,
  // 900.
  EXPECT_EQ(json::compact(to_json((*archived)[0])),
            R"({"id":"2020-01-01-newest","path":")" + root +
                R"(/2020-01-01-newest","name":"2020-01-01-newest","archived_at":900,"has_tasks":false,"tasks_total":0,"tasks_done":0})");
  // Entry 1 is one of the four with "- [x] a" and "- [ ] b": two tasks, one of them done.
  EXPECT_EQ((*archived)[1].tasks_total, 2u);
  EXPECT_EQ((*archived)[1].tasks_done, 1u);
}

TEST(Listings, ChangesSkipArchiveAndFilesAndCountTasks) {
  TempDir dir;
  // This text must give 4 tasks, of which 2 are done (the [x] and [X] lines); the heading is never
  // a task.
  const std::string tasks =
      "## Tasks\n"
      "- [ ] open\n"
      "   - [x] indented small x\n"
      "- [X] capital X\n"
      "* [ ] asterisk\n"
      "-[ ] no blank\n"
      "- [ ]";
  dir.write("openspec/changes/work/tasks.md", tasks);
  dir.write("openspec/changes/work/proposal.md", "# p");
  // The same text with CRLF endings and a final CRLF must give the same 4 and 2.
  dir.write("openspec/changes/crlf/tasks.md", text::replace_all(tasks, "\n", "\r\n") + "\r\n");
  // A tasks.md that is not valid UTF-8 still sets has_tasks, but yields 0 tasks and 0 done.
  dir.write("openspec/changes/bad-utf8/tasks.md", "- [x] done \xff\n");
  dir.mkdir("openspec/changes/empty");
  // Only the exact lower-case name archive is skipped; Archive, differing only in case, is listed
  // as a change.
  dir.mkdir("openspec/changes/archive/2025-01-01-old");
  dir.mkdir("openspec/changes/Archive");
  dir.write("openspec/changes/IMPLEMENTATION_ORDER.md", "a file");
  // A dangling proposal.md link leaves has_proposal false for the change named empty.
  sh("ln -s nowhere '" + (dir / "openspec/changes/empty/proposal.md") + "'");  // dangling

  auto changes = list_changes(dir.path());
  ASSERT_TRUE(changes) << changes.error();
  std::map<std::string, ChangeInfo> by_id;
  for (const ChangeInfo& c : *changes) by_id[c.id] = c;
  // work, crlf, bad-utf8, empty and Archive make five; the archive folder and the .md file are
  // left out.
  EXPECT_EQ(by_id.size(), 5u);
  EXPECT_EQ(by_id.count("archive"), 0u);
  EXPECT_EQ(by_id.count("Archive"), 1u);

  struct Want {
    const char* id;
    bool has_proposal, has_tasks;
    uint64_t total, done;
  };
  const Want wants[] = {
      {"work", true, true, 4, 2},    {"crlf", false, true, 4, 2},     {"bad-utf8", false, true, 0, 0},
      {"empty", false, false, 0, 0}, {"Archive", false, false, 0, 0},
  };
  for (const Want& w : wants) {
    const ChangeInfo& c = by_id[w.id];
    EXPECT_EQ(c.has_proposal, w.has_proposal) << w.id;
    EXPECT_EQ(c.has_tasks, w.has_tasks) << w.id;
    EXPECT_EQ(c.tasks_total, w.total) << w.id;
    EXPECT_EQ(c.tasks_done, w.done) << w.id;
    // Every listed change has a time, even one holding no files.
    EXPECT_TRUE(c.modified.has_value()) << w.id;
  }
  // Change JSON adds has_proposal, has_tasks and the two counts after the spec fields; modified is
  // read back from the entry because it is the real folder time.
  EXPECT_EQ(json::compact(to_json(by_id["work"])),
            R"({"id":"work","path":")" + dir.path() + R"(/openspec/changes/work","name":"work","modified":)" +
                std::to_string(*by_id["work"].modified) +
                R"(,"has_proposal":true,"has_tasks":true,"tasks_total":4,"tasks_done":2})");
}

// A name byte that is not valid UTF-8 comes back as the three-byte replacement character, in both
// id and path.
TEST(Listings, InvalidUtf8NamesBecomeReplacementCharacters) {
  TempDir dir;
  dir.mkdir("openspec/specs/caf\xe9");
  auto specs = list_specs(dir.path());
  ASSERT_EQ(specs->size(), 1u);
  EXPECT_EQ((*specs)[0].id, "caf\xef\xbf\xbd");
  EXPECT_EQ((*specs)[0].path, dir.path() + "/openspec/specs/caf\xef\xbf\xbd");
}

// A `git` on PATH that logs each run before running the real one.
class CountedGit : public ::testing::Test {
 protected:
  void SetUp() override {
    // Finds the real git before PATH is changed; pop_back drops the newline that ends the shell
    // output.
    git_ = sh("command -v git");
    git_.pop_back();
    // The wrapper appends one line to bin_/runs per call, then execs the real git with the same
    // arguments, so runs() counts calls without changing git's output.
    bin_.write("git", "#!/bin/sh\necho run >> '" + (bin_ / "runs") + "'\nexec '" + git_ + "' \"$@\"\n");
    sh("chmod +x '" + (bin_ / "git") + "'");
    // Saved so TearDown can restore it; putting bin_ first makes the wrapper found before the real
    // git.
    old_path_ = std::getenv("PATH");
    ::setenv("PATH", (bin_.path() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }

  // Each run wrote one newline, so the newline count is the number of git calls.
  int runs() const {
    std::string log = bin_.read("runs");
    return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
  }
  // Runs the real git (not counted) in the project.
  std::string git(const TempDir& project, const std::string& args) const {
    // Uses the real git's full path, so these setup calls are not logged as runs.
    return sh("cd '" + project.path() + "' && '" + git_ + "' " + args);
  }
  std::string head(const TempDir& project) const {
    std::string out = git(project, "rev-parse HEAD");
    out.pop_back();
    return out;
  }

  std::string git_;
  TempDir bin_;
  std::string old_path_;
};

// Five changes exist, two of which already have markers: one empty and one holding bytes that are
// not valid UTF-8.
TEST_F(CountedGit, MarkersGetTheHeadCommitWithOneGitRunPerListing) {
  TempDir project;
  for (const char* id : {"a", "b", "c", "empty-marker", "bad-marker"}) {
    project.write(std::string("openspec/changes/") + id + "/proposal.md", "x");
  }
  project.write(".brevora/changes/empty-marker.started", "");
  project.write(".brevora/changes/bad-marker.started", "\xff\xfe");
  // The commit is made after the files are written, so the head commit includes them.
  git(project, "init -q && '" + git_ + "' add -A && '" + git_ + "' commit -qm one");
  std::string first = head(project);

  ASSERT_TRUE(list_changes(project.path()));
  // Four markers were written (a, b, c, bad-marker), yet git ran only once for the whole listing.
  EXPECT_EQ(runs(), 1);
  for (const char* id : {"a", "b", "c", "bad-marker"}) {
    EXPECT_EQ(project.read(std::string(".brevora/changes/") + id + ".started"), first) << id;
  }
  // An existing empty marker is kept as it is, while the marker with invalid bytes was overwritten
  // with the commit.
  EXPECT_EQ(project.read(".brevora/changes/empty-marker.started"), "");

  // Written markers stay as they are after a new commit; a new change gets
  // the new commit.
  project.write("later.txt", "y");
  git(project, "add -A && '" + git_ + "' commit -qm two");
  project.mkdir("openspec/changes/d");
  ASSERT_TRUE(list_changes(project.path()));
  // Only d lacked a marker, so git ran one more time and d got the second commit.
  EXPECT_EQ(runs(), 2);
  EXPECT_EQ(project.read(".brevora/changes/a.started"), first);
  EXPECT_EQ(project.read(".brevora/changes/d.started"), head(project));

  ASSERT_TRUE(list_changes(project.path()));
  EXPECT_EQ(runs(), 2);  // every change has its marker: git does not run
}

TEST_F(CountedGit, OutsideGitNoMarkerIsWrittenAndGitRunsAgainNextTime) {
  TempDir project;
  project.mkdir("openspec/changes/a");
  project.mkdir("openspec/changes/b");
  // A repository without a commit gives nothing usable either.
  TempDir empty_repo;
  empty_repo.mkdir("openspec/changes/x");
  git(empty_repo, "init -q");

  // No marker is ever kept, so each round runs git once for each project: the count is 2 after
  // round one and 4 after round two.
  for (int round = 1; round <= 2; ++round) {
    auto changes = list_changes(project.path());
    ASSERT_TRUE(changes) << changes.error();
    EXPECT_EQ(changes->size(), 2u);
    ASSERT_TRUE(list_changes(empty_repo.path()));
    EXPECT_EQ(runs(), 2 * round);
  }
  EXPECT_FALSE(fs::exists(project / ".brevora"));
  EXPECT_FALSE(fs::exists(empty_repo / ".brevora"));
}

// This wrapper sleeps 5 s before printing a hex string; the 200 ms limit below ends it long before
// that.
TEST_F(CountedGit, AGitThatHangsIsStoppedAtTheTimeLimit) {
  bin_.write("git", "#!/bin/sh\necho run >> '" + (bin_ / "runs") + "'\nsleep 5\necho 0123456789abcdef\n");
  TempDir project;
  project.mkdir("openspec/changes/a");
  auto changes = list_changes(project.path(), std::chrono::milliseconds(200));
  ASSERT_TRUE(changes) << changes.error();
  // A git that times out does not fail the listing: the change is still listed.
  EXPECT_EQ(changes->size(), 1u);
  EXPECT_EQ(runs(), 1);
  EXPECT_FALSE(fs::exists(project / ".brevora"));  // the killed run's output is not a commit
}

}  // namespace
}  // namespace brevora::workspace
