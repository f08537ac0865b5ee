#include "util/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace brevora::fs {
namespace {

using brevora::testing::TempDir;

TEST(Fs, OsErrorTextsCarryTheCode) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(os_error_text(EISDIR), "Is a directory (os error 21)");
  EXPECT_EQ(os_error_text(ENOTDIR), "Not a directory (os error 20)");
}

TEST(Fs, JoinAndPathPieces) {
  EXPECT_EQ(join("a", "b"), "a/b");
  EXPECT_EQ(join("a/", "b"), "a/b");
  EXPECT_EQ(join("", "b"), "b");
  EXPECT_EQ(join("a", "/b"), "/b");
  EXPECT_EQ(file_name("/p/spec.md"), "spec.md");
  EXPECT_EQ(file_name("/p/dir/"), "dir");
  EXPECT_EQ(file_name("/"), "");
  EXPECT_EQ(parent("/p/spec.md"), "/p");
  EXPECT_EQ(parent("/p"), "/");
  EXPECT_EQ(parent("p"), "");
  EXPECT_EQ(extension("a.b.md"), "md");
  EXPECT_EQ(extension(".gitignore"), "");
  EXPECT_EQ(extension("README"), "");
  EXPECT_EQ(file_stem("a.b.md"), "a.b");
  EXPECT_EQ(file_stem(".hidden"), ".hidden");
}

TEST(Fs, ReadTextErrors) {
  TempDir dir;
  dir.write("bad.md", "ok\xFF");
  dir.write("crlf.md", "a\r\nb");
  dir.mkdir("folder");
  EXPECT_EQ(read_text(dir / "missing.md").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(read_text(dir / "bad.md").error(), "stream did not contain valid UTF-8");
  EXPECT_EQ(read_text(dir / "folder").error(), "Is a directory (os error 21)");
  EXPECT_EQ(*read_text(dir / "crlf.md"), "a\r\nb");
}

TEST(Fs, WriteCreatesNoParentAndTruncates) {
  TempDir dir;
  EXPECT_EQ(write(dir / "no/such/file", "x").error(), "No such file or directory (os error 2)");
  ASSERT_TRUE(write(dir / "f", "long content").has_value());
  ASSERT_TRUE(write(dir / "f", "short").has_value());
  EXPECT_EQ(dir.read("f"), "short");
}

TEST(Fs, WriteAtomicKeepsModeAndLeavesOldFileOnFailure) {
  TempDir dir;
  dir.write("f.json", "old");
  ASSERT_EQ(::chmod((dir / "f.json").c_str(), 0640), 0);
  ASSERT_TRUE(write_atomic(dir / "f.json", "new").has_value());
  EXPECT_EQ(dir.read("f.json"), "new");
  struct stat st;
  ASSERT_EQ(::stat((dir / "f.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // A folder in place of the target: the rename fails and nothing is left over.
  dir.mkdir("g.json/inner");
  EXPECT_FALSE(write_atomic(dir / "g.json", "x").has_value());
  auto entries = list_dir(dir.path());
  ASSERT_TRUE(entries.has_value());
  EXPECT_EQ(entries->size(), 2u);
}

TEST(Fs, CreateDirAllAndRemoveDirAllDoNotFollowLinks) {
  TempDir dir;
  ASSERT_TRUE(create_dir_all(dir / "a/b/c").has_value());
  ASSERT_TRUE(create_dir_all(dir / "a/b/c").has_value());
  dir.write("file", "x");
  EXPECT_FALSE(create_dir_all(dir / "file/sub").has_value());

  dir.write("keep/precious.md", "keep me");
  ASSERT_EQ(::symlink((dir / "keep").c_str(), (dir / "a/b/link").c_str()), 0);
  ASSERT_TRUE(remove_dir_all(dir / "a").has_value());
  EXPECT_FALSE(lexists(dir / "a"));
  EXPECT_EQ(dir.read("keep/precious.md"), "keep me");

  ASSERT_EQ(::symlink((dir / "keep").c_str(), (dir / "top-link").c_str()), 0);
  EXPECT_FALSE(remove_dir_all(dir / "top-link").has_value());
  EXPECT_TRUE(is_dir(dir / "keep"));
}

TEST(Fs, ExistenceFollowsLinks) {
  TempDir dir;
  ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
  EXPECT_FALSE(exists(dir / "dangling"));
  EXPECT_TRUE(lexists(dir / "dangling"));
  EXPECT_TRUE(is_symlink(dir / "dangling"));
}

TEST(Fs, ListDirGivesNamesAndFails) {
  TempDir dir;
  dir.write("x.md", "");
  dir.mkdir("sub");
  auto entries = list_dir(dir.path());
  ASSERT_TRUE(entries.has_value());
  EXPECT_EQ(entries->size(), 2u);
  EXPECT_EQ(list_dir(dir / "x.md").error(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace brevora::fs
