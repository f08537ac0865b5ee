#include "util/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "support/file_faults.h"
#include "support/temp_dir.h"

namespace brevora::fs {
namespace {

using brevora::testing::TempDir;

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
  auto blocked = copy_dir_recursive(dir / "blocked", dir / "blocked-copy");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "File exists (os error 17)");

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
  ASSERT_TRUE(move_directory(WriteScope::anywhere(), dir / "src", dir / "moved"));
  EXPECT_FALSE(exists(dir / "src"));
  EXPECT_EQ(dir.read("moved/deep/b.txt"), "b");

  dir.write("other/x.txt", "x");
  auto onto = move_directory(WriteScope::anywhere(), dir / "moved", dir / "other");
  ASSERT_FALSE(onto);
  EXPECT_EQ(onto.error(), "Directory not empty (os error 39)");
  EXPECT_EQ(dir.read("moved/a.txt"), "a");
  EXPECT_EQ(dir.read("other/x.txt"), "x");

  auto missing = move_directory(WriteScope::anywhere(), dir / "none", dir / "t");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// A folder on another file system than the test's temporary folders, where a
// rename fails with EXDEV; removed with its contents when the object goes away.
class OtherDeviceDir {
 public:
  explicit OtherDeviceDir(const std::string& beside) {
    struct stat here, there;
    if (::stat(beside.c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0) return;
    if (here.st_dev == there.st_dev) return;
    char pattern[] = "/dev/shm/brevora-test-XXXXXX";
    if (::mkdtemp(pattern)) path_ = pattern;
  }
  ~OtherDeviceDir() {
    if (!path_.empty()) (void)remove_dir_all(WriteScope::anywhere(), path_);
  }
  const std::string& path() const { return path_; }

 private:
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
  auto moved = move_directory(WriteScope::anywhere(), dir / "change", target);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_FALSE(exists(dir / "change"));
  EXPECT_EQ(read_text(join(target, "deep/b.txt")).value_or(""), "b");
  EXPECT_TRUE(is_dir(join(target, "empty")));
  struct stat st;
  ASSERT_EQ(::stat(join(target, "a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  dir.write("linked/real/f", "f");
  ::symlink("real", (dir / "linked/to-dir").c_str());
  auto linked = move_directory(WriteScope::anywhere(), dir / "linked", join(other.path(), "linked"));
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "Is a directory (os error 21)");
  EXPECT_EQ(dir.read("linked/real/f"), "f");
  EXPECT_TRUE(is_symlink(dir / "linked/to-dir"));
  EXPECT_FALSE(lexists(join(other.path(), "linked")));

  dir.write("cut/proposal.md", "p");
  dir.write("cut/tasks.md", "t");
  dir.write("cut/design.md", "d");
  // The rename, the target folder, then the first file's creation and
  // write; the second file's creation fails.
  file_faults_fail_writes(5, 0, EIO);
  auto cut = move_directory(WriteScope::anywhere(), dir / "cut", join(other.path(), "cut"));
  file_faults_clear();
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "Input/output error (os error 5)");
  EXPECT_EQ(dir.read("cut/proposal.md"), "p");
  EXPECT_EQ(dir.read("cut/tasks.md"), "t");
  EXPECT_EQ(dir.read("cut/design.md"), "d");
  EXPECT_FALSE(lexists(join(other.path(), "cut")));
}

}  // namespace
}  // namespace brevora::fs
