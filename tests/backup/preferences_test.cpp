/*
 * Tests get_preferences and set_preference against ~/.brevora/preferences.json. A missing file
 * reads as a null path and creates nothing, and each write produces exact pretty-printed bytes.
 * Earlier content is either read or rejected, and writing a known key leaves a file holding only
 * that key. Failures are checked by their exact error text, and each test starts with the whole
 * folder removed.
 */
#include "backup/preferences.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/write_scope.h"

namespace brevora::backup {
namespace {

using testing::sh;

// Both paths are built from $HOME on every call, so they name the same folder that SetUp removes
// through the shell.
std::string folder() { return std::string(std::getenv("HOME")) + "/.brevora"; }
std::string file() { return folder() + "/preferences.json"; }

class PreferencesTest : public ::testing::Test {
 protected:
  // Removing the folder itself, not just the file, lets the first test check that reading never
  // creates it.
  void SetUp() override { sh("rm -rf \"$HOME/.brevora\""); }
};

TEST_F(PreferencesTest, MissingFileGivesNullAndCreatesNothing) {
  Result<Preferences> p = get_preferences();
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(p->last_backup_path, std::nullopt);
  EXPECT_FALSE(fs::lexists(folder()));
  EXPECT_EQ(json::compact(to_json(*p)), R"({"last_backup_path":null})");
}

TEST_F(PreferencesTest, WritesTheExactBytes) {
  struct Case { std::string value; std::string bytes; };
  const Case cases[] = {
      {"", "{\n  \"last_backup_path\": null\n}"},
      {" /b/ back\"up ", "{\n  \"last_backup_path\": \" /b/ back\\\"up \"\n}"},
      {"/x/ü", "{\n  \"last_backup_path\": \"/x/ü\"\n}"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(set_preference("last_backup_path", c.value).has_value());
    EXPECT_EQ(*fs::read_bytes(file()), c.bytes);
    Result<Preferences> p = get_preferences();
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->last_backup_path, c.value.empty() ? std::nullopt : std::optional<std::string>(c.value));
  }
  // No temporary file is left beside it.
  EXPECT_EQ(fs::list_dir(folder())->size(), 1u);
}

// Extra keys and surrounding whitespace still read, a duplicate key or a value of the wrong type
// fails, and a one-element array yields its element as the path.
TEST_F(PreferencesTest, OldContentIsReadOrReplaced) {
  struct Case {
    std::string content;
    bool reads;                  // get_preferences succeeds
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {R"({"theme": {"x": [1, 2]}, "last_backup_path": "/keep"})", true, "/keep"},
      {R"(  { }  )", true, std::nullopt},
      {R"({"last_backup_path": null})", true, std::nullopt},
      {R"({"last_backup_path": "a", "last_backup_path": "b"})", false, std::nullopt},
      {"{not json", false, std::nullopt},
      {R"({"last_backup_path": 5})", false, std::nullopt},
      {"[\"positional\"]", true, "positional"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    ASSERT_TRUE(fs::create_dir_all(folder()).has_value());
    ASSERT_TRUE(fs::write(file(), c.content).has_value());
    Result<Preferences> p = get_preferences();
    ASSERT_EQ(p.has_value(), c.reads) << (p ? "" : p.error());
    if (c.reads) {
      EXPECT_EQ(p->last_backup_path, c.value);
    }
    // An unknown key changes nothing; a known one rewrites only that key.
    EXPECT_EQ(set_preference("lastBackupPath", "x").error(), "Unknown preference key: lastBackupPath");
    // The bytes stay unchanged even when the content could not be read, so a rejected key never
    // rewrites the file.
    EXPECT_EQ(*fs::read_bytes(file()), c.content);
    // This succeeds even for content that failed to read, and the result holds only the known key,
    // whatever the file held before.
    ASSERT_TRUE(set_preference("last_backup_path", "/new").has_value());
    EXPECT_EQ(*fs::read_bytes(file()), "{\n  \"last_backup_path\": \"/new\"\n}");
  }
  EXPECT_EQ(get_preferences()->last_backup_path, "/new");
}

TEST_F(PreferencesTest, UnreadableFileAndUnknownKeyFailures) {
  // The unknown key still makes the folder.
  EXPECT_EQ(set_preference("other", "").error(), "Unknown preference key: other");
  EXPECT_TRUE(fs::is_dir(folder()));
  EXPECT_FALSE(fs::lexists(file()));
  // Invalid UTF-8 fails reading for both.
  ASSERT_TRUE(fs::write(file(), "{\"last_backup_path\": \"\xff\"}").has_value());
  // set_preference fails with the same error as reading, so it reads the existing file before it
  // writes.
  EXPECT_EQ(get_preferences().error(), fs::kInvalidUtf8);
  EXPECT_EQ(set_preference("last_backup_path", "x").error(), fs::kInvalidUtf8);
  // A folder where the file should be.
  ASSERT_TRUE(fs::remove_file(fs::WriteScope::anywhere(), file()).has_value());
  ASSERT_TRUE(fs::create_dir_all(file()).has_value());
  EXPECT_EQ(get_preferences().error(), "Is a directory (os error 21)");
  // ~/.brevora being a file stops set_preference at the folder.
  sh("rm -rf \"$HOME/.brevora\" && : > \"$HOME/.brevora\"");
  // The folder cannot be created where a plain file has that name, and the OS error text comes
  // back unchanged.
  EXPECT_EQ(set_preference("last_backup_path", "x").error(), "File exists (os error 17)");
}

}  // namespace
}  // namespace brevora::backup
