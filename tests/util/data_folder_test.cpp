/*
 * Tests the data-folder helpers. One helper adds the ".brevora/" entry to a project's .gitignore.
 * Another reads a change's starting-commit marker, and two more build the marker and snapshot
 * paths. Each gitignore case gets a fresh TempDir and calls the helper twice, checking that the
 * entry is added at most once.
 */
#include "util/data_folder.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace brevora::data_folder {
namespace {

using brevora::testing::TempDir;

TEST(DataFolder, GitignoreEntry) {
  struct Case {
    const char* what;
    std::optional<std::string> before;  // nullopt: no file
    std::string after;
  };
  // The cases fix the rule. A line that is ".brevora/" with spaces or a trailing CR around it
  // counts as the entry; ".brevora" and "/.brevora/" do not. A file without a final line feed gets
  // one before the entry, and the added entry ends in "\n" even in a CRLF file. Bytes that are not
  // UTF-8 are kept as they are.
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
  // Errors come back as the system's text with its errno: 21 (EISDIR) when .gitignore is a folder,
  // and 2 (ENOENT) when the project folder itself is missing.
  EXPECT_EQ(r.error(), "Is a directory (os error 21)");
  TempDir missing;
  auto w = ensure_brevora_in_gitignore(missing / "nope");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "No such file or directory (os error 2)");
}

TEST(DataFolder, StartingCommitMarker) {
  TempDir dir;
  EXPECT_EQ(get_change_starting_commit(dir.path(), "c"), std::nullopt);
  // The marker's text is trimmed. An empty marker gives "" rather than nullopt. Bytes that are not
  // UTF-8, and an id that climbs out with "../", give nullopt.
  dir.write(".brevora/changes/c.started", "  abc123\n");
  EXPECT_EQ(get_change_starting_commit(dir.path(), "c"), "abc123");
  dir.write(".brevora/changes/e.started", "");
  EXPECT_EQ(get_change_starting_commit(dir.path(), "e"), "");
  dir.write(".brevora/changes/bad.started", "\xff");
  EXPECT_EQ(get_change_starting_commit(dir.path(), "bad"), std::nullopt);
  dir.write(".brevora/x.started", "escape");
  EXPECT_EQ(get_change_starting_commit(dir.path(), "../x"), std::nullopt);
  // A trailing slash on the project path is not doubled.
  EXPECT_EQ(starting_commit_marker_path("/p/", "c"), "/p/.brevora/changes/c.started");
  EXPECT_EQ(snapshot_path("/p", "2024-01-01-c"), "/p/.brevora/snapshots/2024-01-01-c");
}

}  // namespace
}  // namespace brevora::data_folder
