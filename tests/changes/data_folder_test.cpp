/*
 * Tests the change-folder helpers: the plain-name check, adding `.brevora/` to `.gitignore`,
 * reading a change's starting-commit marker, and `move_directory` with its copy fallback.
 * `set_rename_step_for_testing` swaps the rename that `move_directory` tries first, and
 * `fs::set_read_dir_step_for_testing` swaps the folder listing. Each test sets a hook just before
 * one call and clears it with nullptr right after. A hook left in place would make every later
 * move in the executable take the copy path or see a cut listing. Errors come back as text in the
 * form "<system message> (os error N)".
 */
#include "changes/data_folder.h"

#include <errno.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/cut_listing.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace brevora::changes {
namespace {

using brevora::testing::TempDir;

TEST(DataFolder, PlainNames) {
  // Each rejected name is empty, names the folder itself or its parent, or holds a separator of
  // either kind, so it could not stay one entry inside its parent.
  for (const char* bad : {"", ".", "..", "a/b", "/a", "a\\b"}) EXPECT_FALSE(is_plain_name(bad)) << bad;
  // The explicit length of 3 keeps the embedded NUL in the view; built from a C string, it would
  // stop at "a".
  EXPECT_FALSE(is_plain_name(std::string_view("a\0b", 3)));
  // "..." and ".hidden" pass, so only the exact names "." and ".." are refused, not any leading
  // dot; non-ASCII bytes are accepted.
  for (const char* good : {"add-login", "...", ".hidden", "日本"}) EXPECT_TRUE(is_plain_name(good)) << good;
}

TEST(DataFolder, GitignoreEntry) {
  struct Case {
    const char* what;
    std::optional<std::string> before;  // nullopt: no file
    std::string after;
  };
  // An entry counts only if a line, once trimmed of spaces and a trailing CR, equals ".brevora/"
  // exactly; "/.brevora/" and ".brevora" do not count. A line feed is added first when the file
  // lacks a final one, and the new entry always ends in "\n", even in a CRLF file.
  const Case cases[] = {
      {"no file", std::nullopt, ".brevora/\n"},
      {"empty file", "", ".brevora/\n"},
      {"no final line feed", "node_modules", "node_modules\n.brevora/\n"},
      {"final line feed", "node_modules\n", "node_modules\n.brevora/\n"},
      {"indented entry", "  .brevora/  \n", "  .brevora/  \n"},
      {"without slash", ".brevora\n", ".brevora\n.brevora/\n"},
      {"leading slash", "/.brevora/\n", "/.brevora/\n.brevora/\n"},
      {"crlf with entry", "a\r\n.brevora/\r\n", "a\r\n.brevora/\r\n"},
      {"crlf without entry", "a\r\nb\r\n", "a\r\nb\r\n.brevora/\n"},
      {"not utf-8 with entry", "\xff\xfe\n.brevora/\n", "\xff\xfe\n.brevora/\n"},
      {"not utf-8 without entry", "caf\xe9", "caf\xe9\n.brevora/\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.before) dir.write(".gitignore", *c.before);
    ASSERT_TRUE(ensure_brevora_in_gitignore(dir.path())) << c.what;
    ASSERT_TRUE(ensure_brevora_in_gitignore(dir.path())) << c.what;  // twice leaves one entry
    EXPECT_EQ(dir.read(".gitignore"), c.after) << c.what;
  }
}

TEST(DataFolder, GitignoreThatIsAFolderFailsWithItsText) {
  TempDir dir;
  dir.mkdir(".gitignore");
  auto r = ensure_brevora_in_gitignore(dir.path());
  ASSERT_FALSE(r);
  // The errno numbers in these texts are those of Linux: 21 is EISDIR, 2 is ENOENT.
  EXPECT_EQ(r.error(), "Is a directory (os error 21)");
  TempDir missing;
  // Here the project folder itself is missing, and the call fails rather than creating it.
  auto w = ensure_brevora_in_gitignore(missing / "nope");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "No such file or directory (os error 2)");
}

TEST(DataFolder, StartingCommitMarker) {
  TempDir dir;
  // With no marker file the answer is nullopt, which differs from the "" of an empty marker
  // further down.
  EXPECT_EQ(get_change_starting_commit(dir.path(), "c"), std::nullopt);
  dir.write(".brevora/changes/c.started", "  abc123\n");
  EXPECT_EQ(get_change_starting_commit(dir.path(), "c"), "abc123");
  dir.write(".brevora/changes/e.started", "");
  EXPECT_EQ(get_change_starting_commit(dir.path(), "e"), "");
  // A marker whose bytes are not valid UTF-8 reads as no marker at all.
  dir.write(".brevora/changes/bad.started", "\xff");
  EXPECT_EQ(get_change_starting_commit(dir.path(), "bad"), std::nullopt);
  dir.write(".brevora/x.started", "escape");
  // "../x" would resolve to the .brevora/x.started written just above; it yields nullopt because
  // the name is not plain.
  EXPECT_EQ(get_change_starting_commit(dir.path(), "../x"), std::nullopt);
  // The trailing slash of the project path is not doubled when the marker path is joined.
  EXPECT_EQ(starting_commit_marker_path("/p/", "c"), "/p/.brevora/changes/c.started");
}

// Has the signature of rename(2) and fails each call with EXDEV, so `move_directory` takes its
// copy path.
int refuse_cross_device(const char*, const char*) {
  errno = EXDEV;
  return -1;
}

TEST(DataFolder, MovesAndCopiesFolders) {
  TempDir dir;
  dir.write("src/a.txt", "a");
  dir.write("src/deep/er/b.txt", "b");
  dir.mkdir("src/empty");
  ::chmod((dir / "src/a.txt").c_str(), 0755);
  // With no hook the move is a rename, so the source is gone at once.
  ASSERT_TRUE(move_directory(dir / "src", dir / "moved"));
  EXPECT_FALSE(fs::exists(dir / "src"));
  EXPECT_EQ(dir.read("moved/deep/er/b.txt"), "b");

  set_rename_step_for_testing(refuse_cross_device);
  auto copied = move_directory(dir / "moved", dir / "copied");
  set_rename_step_for_testing(nullptr);
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_FALSE(fs::exists(dir / "moved"));
  EXPECT_EQ(dir.read("copied/a.txt"), "a");
  EXPECT_EQ(dir.read("copied/deep/er/b.txt"), "b");
  EXPECT_TRUE(fs::is_dir(dir / "copied/empty"));
  struct stat st;
  ASSERT_EQ(::stat((dir / "copied/a.txt").c_str(), &st), 0);
  // The copy keeps the permission bits: the 0755 set on a.txt before the first move survives both
  // moves.
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  dir.write("other/x.txt", "x");
  // No hook is set here, so this is a plain rename onto a non-empty folder: it fails with
  // ENOTEMPTY (39), and neither folder changes.
  auto onto = move_directory(dir / "copied", dir / "other");
  ASSERT_FALSE(onto);
  EXPECT_EQ(onto.error(), "Directory not empty (os error 39)");
  EXPECT_EQ(dir.read("copied/a.txt"), "a");
  EXPECT_EQ(dir.read("other/x.txt"), "x");

  // A copy that fails leaves the source as it was.
  dir.mkdir("linked/real");
  dir.write("linked/real/f", "f");
  ::symlink("real", (dir / "linked/to-dir").c_str());
  set_rename_step_for_testing(refuse_cross_device);
  auto partial = move_directory(dir / "linked", dir / "partial");
  set_rename_step_for_testing(nullptr);
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error(), "Is a directory (os error 21)");
  EXPECT_EQ(dir.read("linked/real/f"), "f");
  EXPECT_TRUE(fs::is_symlink(dir / "linked/to-dir"));

  // A missing source fails with ENOENT, and no destination is made.
  auto missing = move_directory(dir / "none", dir / "t");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(DataFolder, AListingCutShortFailsTheCopyAndKeepsTheSource) {
  TempDir dir;
  dir.write("change/proposal.md", "p");
  dir.write("change/tasks.md", "t");
  dir.write("change/design.md", "d");
  set_rename_step_for_testing(refuse_cross_device);
  // The forced EXDEV sends the move to a copy, and the listing yields one entry and then EIO. The
  // copy must fail rather than treat the short listing as complete and remove a source it copied
  // only in part.
  fs::set_read_dir_step_for_testing(brevora::testing::one_entry_then_io_error);
  auto moved = move_directory(dir / "change", dir / "archived");
  fs::set_read_dir_step_for_testing(nullptr);
  set_rename_step_for_testing(nullptr);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "Input/output error (os error 5)");
  EXPECT_EQ(dir.read("change/proposal.md"), "p");
  EXPECT_EQ(dir.read("change/tasks.md"), "t");
  EXPECT_EQ(dir.read("change/design.md"), "d");
}

}  // namespace
}  // namespace brevora::changes
