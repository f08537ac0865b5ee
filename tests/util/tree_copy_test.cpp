/*
 * Tests copying, moving and move recovery for folder trees. copy_dir_recursive copies content and
 * permission bits, and stops with the OS error text at the first failure. move_directory renames
 * directly or, across file systems, builds a copy at via.copy, sets the source aside at via.moving
 * and puts the copy in place. On failure it leaves the source whole. finish_move takes whatever a
 * killed move left and either completes it or restores the source. Fault hooks inject errors at
 * counted steps and are cleared right after the call they target.
 */
#include "util/tree_copy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

#include "support/file_faults.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/tree_removal.h"
#include "util/write_scope.h"

namespace brevora::fs {
namespace {

using brevora::testing::TempDir;

// Mode 0755 on a.txt checks that permission bits are copied along with content. The empty folder
// checks that folders without files are recreated.
TEST(Fs, CopyDirRecursiveCopiesContentAndModesAndStopsAtAFault) {
  TempDir dir;
  dir.write("src/a.txt", "a");
  dir.write("src/deep/er/b.txt", "b");
  dir.mkdir("src/empty");
  ::chmod((dir / "src/a.txt").c_str(), 0755);
  ASSERT_TRUE(copy_dir_recursive(dir / "src", dir / "new/copy"));
  EXPECT_EQ(dir.read("new/copy/a.txt"), "a");
  EXPECT_EQ(dir.read("new/copy/deep/er/b.txt"), "b");
  EXPECT_TRUE(is_dir(dir / "new/copy/empty"));
  struct stat st;
  ASSERT_EQ(::stat((dir / "new/copy/a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  // A link to a folder is copied as file content, which a folder cannot give.
  dir.write("linked/real/f", "f");
  ::symlink("real", (dir / "linked/to-dir").c_str());
  auto linked = copy_dir_recursive(dir / "linked", dir / "linked-copy");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "Is a directory (os error 21)");

  dir.write("blocked/sub/f", "f");
  dir.write("blocked-copy/sub", "a file where a folder goes");
  // The target already holds a file named sub where the copy needs a folder, so making that folder
  // fails with EEXIST.
  auto blocked = copy_dir_recursive(dir / "blocked", dir / "blocked-copy");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "File exists (os error 17)");

  // A listing cut short with EIO must fail the copy, instead of leaving a partial tree that looks
  // complete.
  file_faults_cut_listings("", 1, EIO);
  auto cut = copy_dir_recursive(dir / "src", dir / "cut");
  file_faults_clear();
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "Input/output error (os error 5)");
}

TEST(Fs, MoveDirectoryRenamesOrFailsWithNothingChanged) {
  TempDir dir;
  dir.write("src/a.txt", "a");
  dir.write("src/deep/b.txt", "b");
  // Names where a move builds its copy and where it sets the source aside while it runs.
  const MoveStops via{dir / ".copy", dir / ".moving"};
  ASSERT_TRUE(move_directory(WriteScope::anywhere(), dir / "src", dir / "moved", via));
  EXPECT_FALSE(exists(dir / "src"));
  EXPECT_EQ(dir.read("moved/deep/b.txt"), "b");

  dir.write("other/x.txt", "x");
  // Renaming onto a non-empty folder fails with ENOTEMPTY, and the checks below show that neither
  // tree changed.
  auto onto = move_directory(WriteScope::anywhere(), dir / "moved", dir / "other", via);
  ASSERT_FALSE(onto);
  EXPECT_EQ(onto.error(), "Directory not empty (os error 39)");
  EXPECT_EQ(dir.read("moved/a.txt"), "a");
  EXPECT_EQ(dir.read("other/x.txt"), "x");

  auto missing = move_directory(WriteScope::anywhere(), dir / "none", dir / "t", via);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// A folder on another file system than the test's temporary folders, where a
// rename fails with EXDEV; removed with its contents when the object goes away.
class OtherDeviceDir {
 public:
  // path_ stays empty, which makes the tests skip, when either stat fails or /dev/shm is on the
  // test folder's device. Equal st_dev is the case where renames between the two would not fail
  // with EXDEV.
  explicit OtherDeviceDir(const std::string& beside) {
    struct stat here, there;
    if (::stat(beside.c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0) return;
    if (here.st_dev == there.st_dev) return;
    char pattern[] = "/dev/shm/brevora-test-XXXXXX";
    // mkdtemp fills in the XXXXXX in place, so pattern holds the made path on success.
    if (::mkdtemp(pattern)) path_ = pattern;
  }
  ~OtherDeviceDir() {
    // The removal's result is discarded, since a destructor has no way to report it.
    if (!path_.empty()) (void)remove_dir_all(WriteScope::anywhere(), path_);
  }
  const std::string& path() const { return path_; }

 private:
  // Empty means no folder on another device was made.
  std::string path_;
};

TEST(Fs, MoveDirectoryAcrossDevicesCopiesThenRemovesAndKeepsTheSourceOnFailure) {
  TempDir dir;
  OtherDeviceDir other(dir.path());
  if (other.path().empty()) GTEST_SKIP() << "/dev/shm is missing or on the same file system as " << dir.path();
  dir.write("change/a.txt", "a");
  dir.write("change/deep/b.txt", "b");
  dir.mkdir("change/empty");
  ::chmod((dir / "change/a.txt").c_str(), 0755);
  const std::string target = join(other.path(), "moved");
  // The copy is built on the target's device so it can be renamed into place there. The source is
  // set aside on its own device.
  const MoveStops via{join(other.path(), ".copy"), dir / ".moving"};
  auto moved = move_directory(WriteScope::anywhere(), dir / "change", target, via);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_FALSE(exists(dir / "change"));
  EXPECT_EQ(read_text(join(target, "deep/b.txt")).value_or(""), "b");
  EXPECT_TRUE(is_dir(join(target, "empty")));
  struct stat st;
  ASSERT_EQ(::stat(join(target, "a.txt").c_str(), &st), 0);
  // Permission bits survive the copy across devices too.
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  dir.write("cut/proposal.md", "p");
  dir.write("cut/tasks.md", "t");
  dir.write("cut/design.md", "d");
  // The rename, the target folder, then the first file's creation and
  // write; the second file's creation fails.
  file_faults_fail_writes(5, 0, EIO);
  // The write fails after one file is already copied, so the move must also remove that partial
  // target.
  auto cut = move_directory(WriteScope::anywhere(), dir / "cut", join(other.path(), "cut"), via);
  file_faults_clear();
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "Input/output error (os error 5)");
  EXPECT_EQ(dir.read("cut/proposal.md"), "p");
  EXPECT_EQ(dir.read("cut/tasks.md"), "t");
  EXPECT_EQ(dir.read("cut/design.md"), "d");
  // lexists instead of exists, so a dangling link left at the target would still be caught.
  EXPECT_FALSE(lexists(join(other.path(), "cut")));
}

// Across devices, symbolic links are recreated with their own text instead of being followed. This
// covers an absolute link out of the tree, a dangling one and one to a folder.
TEST(Fs, AMoveAcrossDevicesKeepsLinksAsLinksAndLeavesNoHalfBehind) {
  TempDir dir;
  OtherDeviceDir other(dir.path());
  if (other.path().empty()) GTEST_SKIP() << "/dev/shm is missing or on the same file system as " << dir.path();
  dir.write("outside/secret", "s");
  dir.write("change/a.txt", "a");
  dir.write("change/deep/b.txt", "b");
  // The copy must not pull the outside file's content into the moved tree.
  ASSERT_EQ(::symlink((dir / "outside/secret").c_str(), (dir / "change/notes.md").c_str()), 0);
  ASSERT_EQ(::symlink("missing", (dir / "change/deep/gone").c_str()), 0);
  ASSERT_EQ(::symlink("deep", (dir / "change/to-dir").c_str()), 0);
  const std::string target = join(other.path(), "moved");
  const MoveStops via{join(other.path(), ".copy"), dir / ".moving"};
  auto moved = move_directory(WriteScope::anywhere(), dir / "change", target, via);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_FALSE(lexists(dir / "change"));
  // Neither staging folder remains after a successful move.
  EXPECT_FALSE(lexists(via.copy));
  EXPECT_FALSE(lexists(via.moving));
  EXPECT_EQ(read_text(join(target, "deep/b.txt")).value_or(""), "b");
  char buf[4096];
  for (const auto& [name, text] : {std::pair{"notes.md", dir / "outside/secret"}, std::pair{"deep/gone", std::string("missing")},
                                   std::pair{"to-dir", std::string("deep")}}) {
    // readlink does not add a terminating NUL, so exactly n bytes are taken.
    ssize_t n = ::readlink(join(target, name).c_str(), buf, sizeof buf);
    ASSERT_GE(n, 0) << name;
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), text) << name;
  }

  // Anything else that is no regular file fails the copy, which goes.
  dir.write("fifo/a.txt", "a");
  ASSERT_EQ(::mkfifo((dir / "fifo/pipe").c_str(), 0600), 0);
  auto fifo = move_directory(WriteScope::anywhere(), dir / "fifo", join(other.path(), "fifo"), via);
  ASSERT_FALSE(fifo);
  // The error names the kind of entry found instead of giving an OS error text.
  EXPECT_EQ(fifo.error(), "pipe is not a regular file");
  EXPECT_EQ(dir.read("fifo/a.txt"), "a");
  EXPECT_FALSE(lexists(join(other.path(), "fifo")));
  EXPECT_FALSE(lexists(via.copy));
  EXPECT_FALSE(lexists(via.moving));
}

// A move cut short at each of its steps, and what finish_move() makes of it.
TEST(Fs, FinishMoveFinishesOrUndoesAMoveCutShort) {
  // Which of the four folders a kill left, and where the whole tree must stand after finish_move.
  struct Case {
    const char* what;
    bool source, copy, moving, target;     // what a kill left
    bool source_after, target_after;       // where the folder stands after
  };
  // The rows follow the move's order: copy built, source set aside, copy renamed to target,
  // set-aside folder removed. Until the copy reaches the target, finish_move restores the source.
  // After that, it completes the move.
  const Case cases[] = {
      {"killed before the copy", true, false, false, false, true, false},
      {"killed during the copy", true, true, false, false, true, false},
      {"killed after the source went aside", false, true, true, false, true, false},
      {"killed after the copy took its place", false, false, true, true, false, true},
      {"done", false, false, false, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const MoveStops via{dir / ".copy", dir / ".moving"};
    if (c.source) dir.write("source/f", "whole");
    if (c.moving) dir.write(".moving/f", "whole");
    // The copy holds "part", so reading "whole" at the end proves the tree kept is the source or
    // the target, never the partial copy.
    if (c.copy) dir.write(".copy/f", "part");
    if (c.target) dir.write("target/f", "whole");
    auto finished = finish_move(WriteScope::anywhere(), dir / "source", dir / "target", via);
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_EQ(is_dir(dir / "source"), c.source_after);
    EXPECT_EQ(is_dir(dir / "target"), c.target_after);
    EXPECT_EQ(read_text(dir / (c.source_after ? "source/f" : "target/f")).value_or(""), "whole");
    EXPECT_FALSE(lexists(via.copy));
    EXPECT_FALSE(lexists(via.moving));
  }

  // Something made at the source's place since stays; the source goes beside
  // it under the first free name of its own, and the copy goes.
  for (int taken : {0, 1, 2}) {
    SCOPED_TRACE(std::to_string(taken) + " recovered names taken");
    TempDir dir;
    const MoveStops via{dir / ".copy", dir / ".moving"};
    dir.write(".moving/f", "whole");
    dir.write(".moving/sub/g", "g");
    dir.write(".copy/f", "part");
    dir.write("source/new", "new");
    // Recovered names 1 to taken are already in use, so finish_move must skip past them.
    for (int n = 1; n <= taken; ++n) dir.write(recovered_name("source", n) + "/old", "old");
    ASSERT_TRUE(finish_move(WriteScope::anywhere(), dir / "source", dir / "target", via));
    const std::string kept = recovered_name("source", taken + 1);
    // With none taken, the first free name is plain source-recovered. With 2 taken it is
    // source-recovered-3, because number 1 has no suffix.
    EXPECT_EQ(kept, taken == 0 ? "source-recovered" : "source-recovered-" + std::to_string(taken + 1));
    EXPECT_EQ(dir.read(kept + "/f"), "whole");
    EXPECT_EQ(dir.read(kept + "/sub/g"), "g");
    EXPECT_EQ(dir.read("source/new"), "new");
    for (int n = 1; n <= taken; ++n) EXPECT_EQ(dir.read(recovered_name("source", n) + "/old"), "old");
    EXPECT_FALSE(lexists(via.copy));
    EXPECT_FALSE(lexists(via.moving));
    // The copy is discarded instead of completing the move, because something new now stands at
    // the source's place.
    EXPECT_FALSE(lexists(dir / "target"));
  }
}

}  // namespace
}  // namespace brevora::fs
