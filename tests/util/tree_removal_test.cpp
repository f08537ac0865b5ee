/*
 * Tests recursive folder creation, tree removal and single-entry removal, with every case checking
 * that symbolic links are removed or refused as links and never followed. Each test builds a
 * scratch tree in a TempDir and calls create_dir_all, remove_dir_all or remove_entry. It then
 * checks with lexists, reads and modes that whatever a link leads to is unchanged. Tree removal
 * runs with and without TreeRemoval's unlock_owned, in one thread and in four, and while a second
 * thread keeps swapping a subtree for a link.
 */
#include "util/tree_removal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "support/as_nobody.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/write_scope.h"

namespace brevora::fs {
namespace {

using brevora::testing::sh;
using brevora::testing::TempDir;

TEST(Fs, CreateDirAllAndRemoveDirAllDoNotFollowLinks) {
  TempDir dir;
  ASSERT_TRUE(create_dir_all(dir / "a/b/c").has_value());
  // A second call on a tree that already exists is expected to succeed as well.
  ASSERT_TRUE(create_dir_all(dir / "a/b/c").has_value());
  dir.write("file", "x");
  // A regular file on the way makes creation fail; it is not replaced by a folder.
  EXPECT_FALSE(create_dir_all(dir / "file/sub").has_value());

  dir.write("keep/precious.md", "keep me");
  // This link inside the doomed tree leads to a folder outside it, so only the link itself may go.
  ASSERT_EQ(::symlink((dir / "keep").c_str(), (dir / "a/b/link").c_str()), 0);
  ASSERT_TRUE(remove_dir_all(WriteScope::anywhere(), dir / "a").has_value());
  EXPECT_FALSE(lexists(dir / "a"));
  EXPECT_EQ(dir.read("keep/precious.md"), "keep me");

  ASSERT_EQ(::symlink((dir / "keep").c_str(), (dir / "top-link").c_str()), 0);
  // A link given as the top path is refused outright, neither removed nor followed.
  EXPECT_FALSE(remove_dir_all(WriteScope::anywhere(), dir / "top-link").has_value());
  EXPECT_TRUE(is_dir(dir / "keep"));
}

// lstat reads the entry itself, not a link's target. The mask keeps the permission bits with
// setuid, setgid and sticky. A path lstat cannot read gives 0.
mode_t mode_of(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(Fs, RemovingATreeMayUnlockTheOwnersReadOnlyFolders) {
  if (testing::ran_as_nobody()) return;
  TempDir dir;
  dir.write("outside/keep.md", "keep");
  // The target of the link made below is read-only, so any unlocking that followed the link would
  // show up as a changed mode.
  ASSERT_EQ(::chmod((dir / "outside").c_str(), 0555), 0);
  // Folders that no one but root may empty, at every depth; the top one too.
  auto locked_tree = [&] {
    // Forty sibling folders give the four-thread run work to share. Folder 7 among them also
    // receives a link and a locked mode.
    for (int i = 0; i < 40; ++i) dir.write("t/s/k/" + std::to_string(i) + "/spec.md", "# S\n");
    for (const char* folder : {"ro", "none", "search-only", "list-only", "s/k/7"})
      dir.write("t/" + std::string(folder) + "/f.md", "f");
    ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "t/s/k/7/link").c_str()), 0);
    // 0555 allows listing and entering but no writes, 0 allows nothing, 0100 allows entering but
    // not listing, 0400 allows listing but not entering, and 0500 is 0555 without group and other.
    const std::pair<const char*, mode_t> modes[] = {{"t/ro", 0555},         {"t/none", 0},      {"t/search-only", 0100},
                                                    {"t/list-only", 0400}, {"t/s/k/7", 0500},  {"t/s/k", 0555},
                                                    {"t/s", 0555},         {"t", 0555}};
    for (const auto& [path, mode] : modes) ASSERT_EQ(::chmod((dir / path).c_str(), mode), 0) << path;
  };
  // The owner's write and search bits are restored recursively first, since rm -rf cannot empty a
  // folder it may not write.
  auto clear = [&] { testing::sh("chmod -R u+rwx '" + dir / "t" + "' && rm -rf '" + dir / "t" + "'"); };
  locked_tree();
  // By default they stop the removal, as for any other caller.
  EXPECT_EQ(remove_dir_all(WriteScope::anywhere(), dir / "t").error(), "Permission denied (os error 13)");
  // The failed removal leaves part of the tree, so it is cleared before it is built again.
  clear();
  struct Case { const char* what; TreeRemoval how; };
  // Fields of TreeRemoval not named here keep their defaults.
  const Case cases[] = {{"one thread", {.unlock_owned = true}}, {"side by side", {.unlock_owned = true, .threads = 4}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    locked_tree();
    Result<void> r = remove_dir_all(WriteScope::anywhere(), dir / "t", c.how);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_FALSE(lexists(dir / "t"));
    // A link is removed, never followed: its target keeps its mode.
    EXPECT_EQ(mode_of(dir / "outside"), 0555u);
    EXPECT_EQ(dir.read("outside/keep.md"), "keep");
  }
  // The owner gets write permission back on the folder the test made read-only.
  ASSERT_EQ(::chmod((dir / "outside").c_str(), 0755), 0);
}

TEST(Fs, RemovingATreeNeverUnlocksOrRemovesWhatASwappedInLinkLeadsTo) {
  TempDir dir;
  // Outside, folders of the tree's shape that only their owner may enter.
  std::string locked;
  // Each outside/b/cN matches the path t/a0/b/cN. While a0 is swapped for the link, the removal's
  // paths land in these locked folders.
  for (int c = 0; c < 40; ++c) {
    dir.write("outside/b/c" + std::to_string(c) + "/keep", "keep");
    locked += " '" + dir / ("outside/b/c" + std::to_string(c)) + "'";
  }
  // Mode 500 leaves the owner read and search but no write. An unlock or a removal outside would
  // therefore change the snapshot.
  sh("chmod 500" + locked + " '" + dir / "outside/b" + "'");
  // Each line lists path, type and octal mode. The C-locale sort makes two snapshots compare byte
  // for byte.
  auto outside = [&] { return sh("cd '" + dir / "outside" + "' && find . -printf '%p %y %m\\n' | LC_ALL=C sort"); };
  const std::string before = outside();
  // Exchanging t/a0 with this link makes t/a0 lead outside until the next exchange.
  ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "swap").c_str()), 0);
  // Twenty rounds give the race more chances to hit the removal between a check and an action.
  for (int round = 0; round < 20; ++round) {
    // Enough subtrees three levels down to be emptied side by side.
    for (const char* a : {"a0", "a1"})
      for (int c = 0; c < 40; ++c) dir.write("t/" + std::string(a) + "/b/c" + std::to_string(c) + "/f.md", "f");
    {
      // Removal starts only after two exchanges, so the swapper is known to be running while the
      // removal works.
      std::atomic<int> swaps{0};
      // The jthread requests stop and joins when this block ends, so no exchange happens during
      // the cleanup below.
      std::jthread swapper([&](std::stop_token stop) {
        while (!stop.stop_requested())
          if (::syscall(SYS_renameat2, AT_FDCWD, (dir / "t/a0").c_str(), AT_FDCWD, (dir / "swap").c_str(),
                        RENAME_EXCHANGE) == 0)
            ++swaps;
      });
      while (swaps < 2) std::this_thread::yield();
      (void)remove_dir_all(WriteScope::anywhere(), dir / "t", {.unlock_owned = true, .threads = 4});
    }
    // The tree's own folder may have been left at the swap's name.
    if (!is_symlink(dir / "swap")) {
      // After an odd number of exchanges, swap holds the tree's real a0. It is removed and the
      // link is put back for the next round.
      sh("chmod -R u+rwx '" + dir / "swap" + "' && rm -rf '" + dir / "swap" + "'");
      ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "swap").c_str()), 0);
    }
    // chmod's errors are hidden and ';' runs rm anyway, since t may already be gone.
    sh("chmod -R u+rwx '" + dir / "t" + "' 2>/dev/null; rm -rf '" + dir / "t" + "'");
    // An unchanged snapshot means no mode was unlocked and no entry was removed outside.
    ASSERT_EQ(outside(), before) << "round " << round;
  }
}

// Whatever stands at the path goes, a link as a link: what it leads to,
// inside the project or not, stays.
TEST(EntryRemoval, RemovesWhatStandsThereAndNoLinkTarget) {
  struct Case {
    const char* what;
    std::function<void(const TempDir& project, const TempDir& outside)> arrange;
    const char* kept;  // in `outside`, or "" when nothing is to stay
  };
  // Each case builds an entry named entry in the project. Some cases also build what its link
  // leads to in outside.
  const Case cases[] = {
      {"a file", [](const TempDir& p, const TempDir&) { p.write("entry", "x"); }, ""},
      {"an empty folder", [](const TempDir& p, const TempDir&) { p.mkdir("entry"); }, ""},
      {"a folder tree",
       [](const TempDir& p, const TempDir&) {
         p.write("entry/a/b/c.md", "c");
         p.write("entry/d.md", "d");
       },
       ""},
      {"a link to a file",
       [](const TempDir& p, const TempDir& o) {
         o.write("target.md", "t");
         ASSERT_EQ(::symlink((o / "target.md").c_str(), (p / "entry").c_str()), 0);
       },
       "target.md"},
      {"a link to a folder",
       [](const TempDir& p, const TempDir& o) {
         o.write("target/inner.md", "t");
         ASSERT_EQ(::symlink((o / "target").c_str(), (p / "entry").c_str()), 0);
       },
       "target/inner.md"},
      {"a dangling link",
       [](const TempDir& p, const TempDir& o) {
         ASSERT_EQ(::symlink((o / "missing").c_str(), (p / "entry").c_str()), 0);
       },
       ""},
      {"a folder holding a link to a folder",
       [](const TempDir& p, const TempDir& o) {
         o.write("target/inner.md", "t");
         p.mkdir("entry");
         ASSERT_EQ(::symlink((o / "target").c_str(), (p / "entry/link").c_str()), 0);
       },
       "target/inner.md"},
  };
  for (const Case& c : cases) {
    TempDir project, outside;
    c.arrange(project, outside);
    // The scope is bounded by the project folder, yet removing a link that leads outside is
    // expected to succeed.
    auto removed = remove_entry(WriteScope::project(project.path()), project / "entry");
    ASSERT_TRUE(removed) << c.what << ": " << removed.error();
    EXPECT_FALSE(lexists(project / "entry")) << c.what;
    // An empty kept string marks a case with nothing to check in outside.
    if (*c.kept) {
      EXPECT_TRUE(lexists(outside / c.kept)) << c.what;
    }
  }
}

TEST(EntryRemoval, FailsWhenNothingIsThereOrTheWayLeavesTheProject) {
  TempDir project, outside;
  outside.write("away/entry", "x");
  ASSERT_EQ(::symlink((outside / "away").c_str(), (project / "linked").c_str()), 0);
  const WriteScope scope = WriteScope::project(project.path());

  auto missing = remove_entry(scope, project / "missing");
  ASSERT_FALSE(missing);
  // Error 2 is ENOENT.
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  // The way passes through linked, which leads outside the project. The refusal names that link
  // rather than the full path, and the outside file stays.
  auto outward = remove_entry(scope, project / "linked/entry");
  ASSERT_FALSE(outward);
  EXPECT_EQ(outward.error(), project / "linked" + " is a link that leads outside the project");
  EXPECT_TRUE(lexists(outside / "away/entry"));
}

}  // namespace
}  // namespace brevora::fs
