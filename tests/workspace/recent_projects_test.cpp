/*
 * Checks the recent projects store, .brevora/recent_projects.json under the home folder: where it
 * lives, the exact bytes written, the keep rule applied on save, lenient reading, updates and
 * failure handling. The RecentProjects fixture points HOME at a fresh temporary folder and
 * installs a log sink, so tests can compare the error and warning lines produced. A bad file never
 * makes loading fail: load gives an empty list and logs why. The next save moves the bad file
 * aside under a time-stamped name before writing.
 */
#include "workspace/recent_projects.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/log.h"
#include "workspace/file_size_limit.h"

namespace brevora::workspace {
namespace {

using brevora::testing::FileSizeLimit;
using brevora::testing::sh;
using brevora::testing::TempDir;

RecentProject entry(std::string path, bool starred = false, std::optional<std::string> name = std::nullopt) {
  // Fields in order: path, name, starred, last_opened_at. The fixed time keeps the written bytes
  // predictable.
  return {std::move(path), std::move(name), starred, "2025-06-01T10:00:00.000Z"};
}

std::vector<std::string> paths(const std::vector<RecentProject>& list) {
  std::vector<std::string> out;
  for (const RecentProject& p : list) out.push_back(p.path);
  return out;
}

// Each test gets a home folder of its own and collects the log lines.
class RecentProjects : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved so TearDown can restore HOME, since get_app_data_dir reads it on every call.
    old_home_ = std::getenv("HOME");
    ::setenv("HOME", home.path().c_str(), 1);
    // Only error and warn messages are kept, each in its own vector; target is ignored.
    log::set_sink([this](log::Level level, std::string_view target, std::string_view message) {
      if (level == log::Level::kError) errors.emplace_back(message);
      if (level == log::Level::kWarn) warnings.emplace_back(message);
    });
  }
  void TearDown() override {
    // Clears the sink so log lines from later tests are not written into this fixture's vectors.
    log::set_sink(nullptr);
    ::setenv("HOME", old_home_.c_str(), 1);
  }
  std::string file() const { return home.read(".brevora/recent_projects.json"); }
  void write_file(const std::string& text) const { home.write(".brevora/recent_projects.json", text); }
  // Marks the test failed if loading errors, and returns an empty list in that case.
  std::vector<RecentProject> load() {
    auto list = load_recent_projects();
    EXPECT_TRUE(list) << list.error();
    return list ? *list : std::vector<RecentProject>{};
  }

  // The files moved aside, name -> content.
  std::map<std::string, std::string> set_aside() const {
    std::map<std::string, std::string> out;
    // A missing .brevora folder gives an empty listing, and a moved-aside file that cannot be read
    // is recorded as "?".
    for (const fs::DirEntry& e : fs::list_dir(home / ".brevora").value_or(fs::DirListing{})) {
      if (e.name.starts_with("recent_projects.json.bad-")) out[e.name] = fs::read_bytes(e.path).value_or("?");
    }
    return out;
  }

  TempDir home;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  std::string old_home_;
};

TEST_F(RecentProjects, DataFolderComesFromHomeOrThePasswordDatabase) {
  EXPECT_EQ(*get_app_data_dir(), home.path() + "/.brevora");
  ::setenv("HOME", "", 1);
  struct passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(*get_app_data_dir(), fs::join(pw->pw_dir, ".brevora"));
  ::unsetenv("HOME");
  EXPECT_EQ(*get_app_data_dir(), fs::join(pw->pw_dir, ".brevora"));
  EXPECT_FALSE(fs::exists(home / ".brevora"));  // nothing is created
}

TEST_F(RecentProjects, FileBytesForAnEmptyAndASmallList) {
  ASSERT_TRUE(save_recent_projects({}));
  // Two-space indent, version first, and no trailing newline.
  EXPECT_EQ(file(), "{\n  \"version\": 1,\n  \"projects\": []\n}");
  ASSERT_TRUE(save_recent_projects({entry("/w/caf\xc3\xa9 \"q\"", true, "Mine\t\x1f"), entry("/w/b")}));
  EXPECT_EQ(file(),
            "{\n"
            "  \"version\": 1,\n"
            "  \"projects\": [\n"
            "    {\n"
            "      \"path\": \"/w/caf\xc3\xa9 \\\"q\\\"\",\n"
            "      \"name\": \"Mine\\t\\u001f\",\n"
            "      \"starred\": true,\n"
            "      \"last_opened_at\": \"2025-06-01T10:00:00.000Z\"\n"
            "    },\n"
            "    {\n"
            "      \"path\": \"/w/b\",\n"
            "      \"name\": null,\n"
            "      \"starred\": false,\n"
            "      \"last_opened_at\": \"2025-06-01T10:00:00.000Z\"\n"
            "    }\n"
            "  ]\n"
            "}");
  // Reading back gives the same values, with JSON null becoming an empty optional name.
  std::vector<RecentProject> back = load();
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(json::compact(to_json(back[0])),
            R"({"path":"/w/café \"q\"","name":"Mine\t\u001f","starred":true,"last_opened_at":"2025-06-01T10:00:00.000Z"})");
  EXPECT_EQ(json::compact(to_json(back[1])),
            R"({"path":"/w/b","name":null,"starred":false,"last_opened_at":"2025-06-01T10:00:00.000Z"})");
}

TEST_F(RecentProjects, KeepRuleStarredFirstThenTenUnstarred) {
  // Input order: a1, s1, a2 to a12, s2. Starred entries come first in their order, then the first
  // ten unstarred, so a11 and a12 are dropped.
  std::vector<RecentProject> in = {entry("a1"), entry("s1", true)};
  for (int i = 2; i <= 12; ++i) in.push_back(entry("a" + std::to_string(i)));
  in.push_back(entry("s2", true));
  ASSERT_TRUE(save_recent_projects(in));
  EXPECT_EQ(paths(load()), (std::vector<std::string>{"s1", "s2", "a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8",
                                                     "a9", "a10"}));

  // Starred entries have no cap: all 15 are kept.
  std::vector<RecentProject> starred;
  for (int i = 0; i < 15; ++i) starred.push_back(entry("s" + std::to_string(i), true));
  ASSERT_TRUE(save_recent_projects(starred));
  EXPECT_EQ(load().size(), 15u);
}

TEST_F(RecentProjects, LenientReadingAndSilentFallbacks) {
  struct Case {
    std::string text;
    std::vector<std::string> want;  // paths read
    std::string log;                // the error line, "" for none
  };
  const std::string ok = R"({"path":"/p","starred":false,"last_opened_at":"t"})";
  // Any version number, extra fields, any field order and the array form are all read. A version
  // outside u32, a missing field, a wrong length or type, a duplicate field or trailing text each
  // give an empty list and one error line with its position.
  const Case cases[] = {
      {R"({"version": 7, "projects": [)" + ok + "]}", {"/p"}, ""},
      {R"({"projects": [{"name": null, "path": "/n", "starred": true, "last_opened_at": "t", "extra": [1]}], "version": 1, "more": {}})",
       {"/n"}, ""},
      {R"([1, [["/pos", null, false, "t"], ["/named", "N", true, "t"]]])", {"/pos", "/named"}, ""},
      {R"({"version": -1, "projects": []})", {},
       "Failed to parse recent projects file: invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {R"({"version": 4294967296, "projects": []})", {},
       "Failed to parse recent projects file: invalid value: integer `4294967296`, expected u32 at line 1 column 13"},
      {R"({"version": 1, "projects": [{"path":"/p","starred":false}]})", {},
       "Failed to parse recent projects file: missing field `last_opened_at` at line 1 column 57"},
      {"[]", {}, "Failed to parse recent projects file: invalid length 0, expected struct RecentProjectsData with 2 elements at line 1 column 2"},
      {R"({"version": 1, "projects": [["/p", null, false]]})", {},
       "Failed to parse recent projects file: invalid length 3, expected struct RecentProject with 4 elements at line 1 column 47"},
      {R"({"version": 1, "projects": [["/p", false, "t"]]})", {},
       "Failed to parse recent projects file: invalid type: boolean `false`, expected a string at line 1 column 36"},
      {R"({"version": 1, "version": 1, "projects": []})", {},
       "Failed to parse recent projects file: duplicate field `version` at line 1 column 16"},
      {R"({"version": 1, "projects": []} {})", {}, "Failed to parse recent projects file: trailing characters at line 1 column 32"},
  };
  for (const Case& c : cases) {
    errors.clear();
    write_file(c.text);
    EXPECT_EQ(paths(load()), c.want) << c.text;
    EXPECT_EQ(errors, c.log.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.log}) << c.text;
    // Loading never rewrites or moves the file, even one it could not read.
    EXPECT_EQ(file(), c.text);
  }

  // Missing: the empty list, nothing logged, nothing created.
  TempDir fresh;
  ::setenv("HOME", fresh.path().c_str(), 1);
  errors.clear();
  // With no file at all the list is empty, nothing is logged and no folder is created.
  EXPECT_TRUE(load().empty());
  EXPECT_TRUE(errors.empty());
  EXPECT_FALSE(fs::exists(fresh / ".brevora"));

  // Unreadable: logged as a read failure.
  fresh.write(".brevora/recent_projects.json", "{\xff}");
  // Invalid UTF-8 fails before parsing, so the message is a read failure, not a parse failure.
  EXPECT_TRUE(load().empty());
  EXPECT_EQ(errors, std::vector<std::string>{"Failed to read recent projects file: stream did not contain valid UTF-8"});
}

TEST_F(RecentProjects, ArgumentFormReasons) {
  struct Case {
    const char* value;
    const char* want;
  };
  // The same rules as reading the file, but the reasons come without the prefix and position; a
  // fifth array element is an error, while an extra object key is not.
  const Case cases[] = {
      {R"({"path":"/p","starred":true,"last_opened_at":"t","x":1})", ""},
      {R"(["/p",null,true,"t"])", ""},
      {R"({"path":"/p","last_opened_at":"t"})", "missing field `starred`"},
      {R"({"starred":true})", "missing field `path`"},
      {R"({"path":"/p","name":3,"starred":true,"last_opened_at":"t"})", "invalid type: integer `3`, expected a string"},
      {R"(["/p",null,true])", "invalid length 3, expected struct RecentProject with 4 elements"},
      {R"(["/p",null,true,"t","x"])", "invalid length 5, expected fewer elements in array"},
  };
  for (const Case& c : cases) {
    auto p = read_recent_project(Json::parse(c.value));
    EXPECT_EQ(p ? "" : p.error(), c.want) << c.value;
  }
}

TEST_F(RecentProjects, UpdateRenamesStarsAndSavesTheWholeList) {
  // The file holds version 7 and two entries with the same path, /p.
  write_file(R"({"version": 7, "projects": [)"
             R"({"path":"/p","name":"Old","starred":false,"last_opened_at":"t1"},)"
             R"({"path":"/p","name":"Twin","starred":false,"last_opened_at":"t2"},)"
             R"({"path":"/q","starred":true,"last_opened_at":"t3"}]})");
  // Both optional arguments none: the file is rewritten anyway.
  ASSERT_TRUE(update_recent_project("/p", std::nullopt, std::nullopt));
  // Saved as version 1, whatever version the file held.
  EXPECT_EQ(file().substr(0, 17), "{\n  \"version\": 1,");
  // Saving applies the keep rule, which moves the starred /q ahead of both /p entries.
  EXPECT_EQ(paths(load()), (std::vector<std::string>{"/q", "/p", "/p"}));

  // A name of only spaces is stored as given, and the entry is starred.
  ASSERT_TRUE(update_recent_project("/p", "  ", true));
  std::vector<RecentProject> list = load();
  EXPECT_EQ(list[0].path, "/q");
  EXPECT_EQ(list[1].name, "  ");
  EXPECT_TRUE(list[1].starred);
  EXPECT_EQ(list[2].name, "Twin");  // only the first with that path
  EXPECT_FALSE(list[2].starred);

  // An empty name clears the name to null.
  ASSERT_TRUE(update_recent_project("/p", "", std::nullopt));
  EXPECT_EQ(load()[1].name, std::nullopt);
  EXPECT_NE(file().find("\"name\": null"), std::string::npos);

  const std::string before = file();
  // Paths must match exactly, so /p/ is not /p; when nothing is found the file stays unchanged.
  EXPECT_EQ(update_recent_project("/p/", "x", std::nullopt).error(), "Project not found: /p/");
  EXPECT_EQ(file(), before);
}

TEST_F(RecentProjects, UnstarringMayDropTheLastUnstarred) {
  std::vector<RecentProject> in = {entry("s1", true)};
  for (int i = 1; i <= 10; ++i) in.push_back(entry("a" + std::to_string(i)));
  ASSERT_TRUE(save_recent_projects(in));
  // After s1 is unstarred there are eleven unstarred entries; s1 keeps its place and a10, the
  // eleventh, is dropped.
  ASSERT_TRUE(update_recent_project("s1", std::nullopt, false));
  EXPECT_EQ(paths(load()),
            (std::vector<std::string>{"s1", "a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9"}));
}

TEST_F(RecentProjects, UpdateWithoutAFileCreatesNothing) {
  // With no file there is nothing to find, so the update fails and creates nothing.
  EXPECT_EQ(update_recent_project("/p", "n", true).error(), "Project not found: /p");
  EXPECT_FALSE(fs::exists(home / ".brevora"));
}

TEST_F(RecentProjects, MissingHomeFolderIsCreatedOnSave) {
  // HOME points at a folder that does not exist: load treats this as no file, and save creates the
  // whole chain of folders.
  std::string missing = home / "gone/deeper";
  ::setenv("HOME", missing.c_str(), 1);
  EXPECT_TRUE(load().empty());
  ASSERT_TRUE(save_recent_projects({entry("/p")}));
  EXPECT_EQ(paths(load()), std::vector<std::string>{"/p"});
  EXPECT_TRUE(fs::is_file(missing + "/.brevora/recent_projects.json"));

  // With HOME set to a plain file, creating .brevora fails with the error shown below.
  home.write("blocked", "a file");
  ::setenv("HOME", (home / "blocked").c_str(), 1);
  EXPECT_EQ(save_recent_projects({}).error(), "File exists (os error 17)");
}

TEST_F(RecentProjects, AnUnreadableFileIsMovedAsideBeforeTheNextSave) {
  // Well-formed JSON with one ill-typed field (starred as a string) makes the whole file
  // unreadable; the good first entry is not kept.
  const std::string ill_typed =
      R"({"version": 1, "projects": [{"path": "/starred", "starred": true, "last_opened_at": "t"},)"
      R"( {"path": "/odd", "starred": "yes", "last_opened_at": "t"}]})";
  write_file(ill_typed);
  EXPECT_TRUE(load().empty());
  // This save moves the bad file aside first, then writes the new list.
  ASSERT_TRUE(save_recent_projects({entry("/new")}));
  EXPECT_EQ(paths(load()), std::vector<std::string>{"/new"});
  auto aside = set_aside();
  ASSERT_EQ(aside.size(), 1u);
  const std::string name = aside.begin()->first;
  EXPECT_EQ(aside.begin()->second, ill_typed);
  const std::string shape = "recent_projects.json.bad-0000-00-00T00-00-00";  // 0: a digit
  ASSERT_EQ(name.size(), shape.size()) << name;
  // Compares character by character: each 0 in shape may be any digit, and every other character
  // must match exactly.
  for (std::size_t i = 0; i < shape.size(); ++i) {
    EXPECT_TRUE(shape[i] == '0' ? std::isdigit(static_cast<unsigned char>(name[i])) : name[i] == shape[i]) << name;
  }
  EXPECT_EQ(warnings, std::vector<std::string>{"Moved the unreadable recent projects file aside to " +
                                               (home / ".brevora/") + name});

  // Another bad file, even within the same second, gets a name of its own;
  // a readable file is replaced as always.
  write_file("{\xff}");
  // The first save moves the invalid file aside under a second name; the second finds a readable
  // file and replaces it, adding nothing aside.
  ASSERT_TRUE(save_recent_projects({entry("/newer")}));
  ASSERT_TRUE(save_recent_projects({entry("/newest")}));
  aside = set_aside();
  ASSERT_EQ(aside.size(), 2u);
  EXPECT_EQ(aside[name], ill_typed);
  aside.erase(name);
  EXPECT_EQ(aside.begin()->second, "{\xff}");
  EXPECT_EQ(paths(load()), std::vector<std::string>{"/newest"});

  // An update finds nothing in an unreadable file and writes nothing.
  write_file("[]");
  // "[]" cannot be read, so the update sees no entries and reports not found, writing and moving
  // nothing.
  EXPECT_EQ(update_recent_project("/newest", std::nullopt, true).error(), "Project not found: /newest");
  EXPECT_EQ(file(), "[]");
  EXPECT_EQ(set_aside().size(), 2u);
}

TEST_F(RecentProjects, FailedWriteLeavesTheOldFileWhole) {
  ASSERT_TRUE(save_recent_projects({entry("/keep")}));
  const std::string old_text = file();
  std::vector<RecentProject> bigger(10, entry("/a/rather/long/project/path/that/needs/room"));
  {
    // The limit equals the old file's size, so any longer write fails with the error below; both
    // the save and the update need more bytes than that.
    FileSizeLimit limit(old_text.size());
    EXPECT_EQ(save_recent_projects(bigger).error(), "File too large (os error 27)");
    EXPECT_EQ(update_recent_project("/keep", "a much longer name than before, to need more room", true).error(),
              "File too large (os error 27)");
  }
  EXPECT_EQ(file(), old_text);
  // No temporary file is left beside the original after the failed writes.
  EXPECT_EQ(sh("ls -A '" + (home / ".brevora") + "'"), "recent_projects.json\n");
}

}  // namespace
}  // namespace brevora::workspace
