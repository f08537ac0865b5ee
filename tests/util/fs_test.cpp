/*
 * Exercises the path, read, write and listing helpers against a scratch TempDir. Each test builds
 * its files first, then checks either the returned value or the exact error text. The NUL-path
 * test runs every path-taking call and then checks that nothing on disk changed. The listing test
 * turns on file_faults for a single list_dir call and clears it straight after.
 */
#include "util/fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>

#include "support/file_faults.h"
#include "support/temp_dir.h"
#include "util/tree_copy.h"
#include "util/tree_removal.h"
#include "util/write_scope.h"

namespace brevora::fs {
namespace {

using brevora::testing::TempDir;

// Each text is the system message followed by the numeric code in parentheses, so ENOENT ends in
// "(os error 2)".
TEST(Fs, OsErrorTextsCarryTheCode) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(os_error_text(EISDIR), "Is a directory (os error 21)");
  EXPECT_EQ(os_error_text(ENOTDIR), "Not a directory (os error 20)");
}

TEST(Fs, PlainNames) {
  // Empty names, the two dot entries and anything holding a forward or back slash are refused.
  for (const char* bad : {"", ".", "..", "a/b", "/a", "a\\b"}) EXPECT_FALSE(is_plain_name(bad)) << bad;
  // The explicit length keeps the NUL inside the view, where a bare char pointer would end the
  // string.
  EXPECT_FALSE(is_plain_name(std::string_view("a\0b", 3)));
  // Only "." and ".." are special, so "..." passes, as do a leading dot and non-ASCII letters.
  for (const char* good : {"add-login", "...", ".hidden", "日本"}) EXPECT_TRUE(is_plain_name(good)) << good;
}

TEST(Fs, JoinAndPathPieces) {
  EXPECT_EQ(join("a", "b"), "a/b");
  EXPECT_EQ(join("a/", "b"), "a/b");
  EXPECT_EQ(join("", "b"), "b");
  // An absolute second piece replaces the first instead of being appended.
  EXPECT_EQ(join("a", "/b"), "/b");
  EXPECT_EQ(file_name("/p/spec.md"), "spec.md");
  EXPECT_EQ(file_name("/p/dir/"), "dir");
  EXPECT_EQ(file_name("/"), "");
  EXPECT_EQ(parent("/p/spec.md"), "/p");
  EXPECT_EQ(parent("/p"), "/");
  EXPECT_EQ(parent("p"), "");
  EXPECT_EQ(extension("a.b.md"), "md");
  // A leading dot starts a hidden name, not an extension, so ".gitignore" has none and ".hidden"
  // is its own stem.
  EXPECT_EQ(extension(".gitignore"), "");
  EXPECT_EQ(extension("README"), "");
  EXPECT_EQ(file_stem("a.b.md"), "a.b");
  EXPECT_EQ(file_stem(".hidden"), ".hidden");
}

TEST(Fs, ReadTextErrors) {
  TempDir dir;
  // 0xFF never appears in UTF-8, so the read fails with a decoding reason rather than an OS error.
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
  // Missing parent directories are not created, so the open fails with ENOENT.
  EXPECT_EQ(write(dir / "no/such/file", "x").error(), "No such file or directory (os error 2)");
  ASSERT_TRUE(write(dir / "f", "long content").has_value());
  ASSERT_TRUE(write(dir / "f", "short").has_value());
  EXPECT_EQ(dir.read("f"), "short");
}

TEST(Fs, ExistenceFollowsLinks) {
  TempDir dir;
  ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
  // exists follows the link to its missing target, while lexists and is_symlink look at the link
  // itself.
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
  // Two created items give two entries, so "." and ".." are not listed.
  EXPECT_EQ(entries->size(), 2u);
  EXPECT_EQ(list_dir(dir / "x.md").error(), "Not a directory (os error 20)");
}

TEST(Fs, APathWithANulIsRefusedBeforeAnythingIsTouched) {
  TempDir dir;
  dir.write("V/keep.md", "keep");
  dir.write("F", "old");
  // The NUL sits right after a real path, so a call that cut the string there would reach V or F,
  // and the checks in the loop would see the change.
  const std::string folder = std::string(dir / "V") + std::string("\0", 1) + "/x";
  const std::string file = std::string(dir / "F") + std::string("\0", 1) + "x";
  const WriteScope scope = WriteScope::project(dir.path());
  struct Case {
    const char* name;
    std::function<Result<void>()> call;
  };
  // Strips the value from any Result while keeping the error, so all cases share the Result<void>
  // type.
  auto drop = [](auto result) -> Result<void> {
    if (!result) return Err(result.error());
    return {};
  };
  // rename is tried with the NUL in the source and then in the target.
  const Case cases[] = {
      {"read_bytes", [&] { return drop(read_bytes(file)); }},
      {"read_text", [&] { return drop(read_text(file)); }},
      {"write", [&] { return write(file, "new"); }},
      {"write_atomic", [&] { return write_atomic(file, "new"); }},
      {"replace", [&] { return replace(scope, file, "new"); }},
      {"create_dir_all", [&] { return create_dir_all(folder); }},
      {"create_dir_all in a scope", [&] { return create_dir_all(scope, folder); }},
      {"remove_file in a scope", [&] { return remove_file(scope, file); }},
      {"remove_dir in a scope", [&] { return remove_dir(scope, folder); }},
      {"remove_dir_all in a scope", [&] { return remove_dir_all(scope, folder); }},
      {"remove_entry in a scope", [&] { return remove_entry(scope, folder); }},
      {"remove_entry_in", [&] { return remove_entry_in(AT_FDCWD, folder, {}); }},
      {"rename from in a scope", [&] { return rename(scope, file, dir / "G"); }},
      {"rename to in a scope", [&] { return rename(scope, dir / "F", file); }},
      {"copy_file", [&] { return copy_file(dir / "F", file); }},
      {"move_directory in a scope", [&] { return move_directory(scope, dir / "V", folder, {dir / ".c", dir / ".m"}); }},
      {"modified_seconds", [&] { return drop(modified_seconds(file)); }},
      {"list_dir", [&] { return drop(list_dir(folder)); }},
      {"canonical", [&] { return drop(canonical(file)); }},
      {"file_id", [&] { return drop(file_id(file)); }},
      {"resolve", [&] { return drop(scope.resolve(file)); }},
  };
  for (const Case& c : cases) {
    Result<void> r = c.call();
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), "Invalid path: contains a NUL character") << c.name;
    EXPECT_EQ(dir.read("F"), "old") << c.name;
    EXPECT_EQ(dir.read("V/keep.md"), "keep") << c.name;
  }
  // The predicates answer false, even though the part before the NUL names an existing file or
  // folder.
  EXPECT_FALSE(exists(file));
  EXPECT_FALSE(is_dir(folder));
  EXPECT_FALSE(is_file(file));
  EXPECT_FALSE(lexists(file));
  EXPECT_FALSE(is_symlink(file));
}

TEST(Fs, ReadsTakeOnlyRegularFilesOfBoundedSize) {
  TempDir dir;
  // A FIFO, a bound Unix socket, a link to a device and /dev/null are each refused by type before
  // any read.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sock_path = dir / "sock";
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock_path.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Sparse: the size is there without the bytes.
  dir.write("huge.md", "");
  // 64 << 20 is 67108864, so this file is one byte over, matching the 67108865 in the expected
  // reason.
  ASSERT_EQ(::truncate((dir / "huge.md").c_str(), (64 << 20) + 1), 0);
  dir.write("limit.md", "");
  ASSERT_EQ(::truncate((dir / "limit.md").c_str(), 64 << 20), 0);
  // Once the link is followed, the target is a character device, so it is refused for its type
  // even though its name ends in .md.
  ASSERT_EQ(::symlink("/dev/zero", (dir / "zero.md").c_str()), 0);

  EXPECT_EQ(read_text(dir / "fifo").error(), dir / "fifo" + " is not a regular file");
  EXPECT_EQ(read_text(dir / "sock").error(), dir / "sock" + " is not a regular file");
  EXPECT_EQ(read_text(dir / "zero.md").error(), dir / "zero.md" + " is not a regular file");
  EXPECT_EQ(read_bytes("/dev/null").error(), "/dev/null is not a regular file");
  EXPECT_EQ(read_bytes(dir / "huge.md").error(),
            dir / "huge.md" + " is too large (67108865 bytes; the limit is 64 MiB)");
  // A file of exactly 64 MiB is read in full, so the limit is inclusive.
  EXPECT_EQ(read_bytes(dir / "limit.md")->size(), 64u << 20);
  ::close(sock);
}

TEST(Fs, ListDirTellsThatItStoppedEarly) {
  TempDir dir;
  dir.write("a", "");
  dir.write("b", "");
  auto whole = list_dir(dir.path());
  ASSERT_TRUE(whole.has_value());
  EXPECT_FALSE(whole->stopped_early.has_value());
  // Injects EIO after one entry: the listing still succeeds with that entry and records the reason
  // in stopped_early.
  file_faults_cut_listings("", 1, EIO);
  auto cut = list_dir(dir.path());
  // Cleared before the assertions, so a failing ASSERT cannot leave the fault active for later
  // tests.
  file_faults_clear();
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->size(), 1u);
  EXPECT_EQ(cut->stopped_early, "Input/output error (os error 5)");
}

}  // namespace
}  // namespace brevora::fs
