/*
 * Tests reading and writing workspace text files and listing a change's delta specs and a spec's
 * trace blocks. Reads must return bytes unchanged and report exact error texts. They refuse
 * non-regular files, files over 64 MiB and invalid UTF-8. write_file, given a default scope,
 * replaces a file atomically through links with its mode kept, creates no folders and refuses
 * links that leave the project. get_change_deltas and get_spec_traces build on these reads, and
 * any failed read fails the whole call.
 */
#include "workspace/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/fixtures.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace brevora::workspace {
namespace {

using brevora::testing::sh;
using brevora::testing::TempDir;

TEST(Files, ReadFileGivesTheBytesOrTheExactError) {
  TempDir dir;
  // CRLF endings, an empty line and trailing spaces must come back byte for byte.
  dir.write("crlf.md", "line one\r\nline two\r\n\r\n  ");
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte.
  dir.write("bad.md", "ok \xc3\x28");
  dir.mkdir("folder.md");
  dir.write("plain", "x");
  EXPECT_EQ(*read_file(dir / "crlf.md"), "line one\r\nline two\r\n\r\n  ");
  struct Case {
    std::string path;
    const char* error;
  };
  const Case cases[] = {
      {dir / "missing.md", "No such file or directory (os error 2)"},
      {dir / "folder.md", "Is a directory (os error 21)"},
      {dir / "bad.md", "stream did not contain valid UTF-8"},
      {dir / "plain/below.md", "Not a directory (os error 20)"},
  };
  for (const Case& c : cases) {
    auto r = read_file(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.error) << c.path;
  }
}

TEST(Files, WriteFileReplacesInPlaceAndCreatesNoFolder) {
  TempDir dir;
  ASSERT_TRUE(write_file({}, dir / "a.md", "first, longer text\r\n"));
  // The shorter text must leave no tail of the longer one.
  ASSERT_TRUE(write_file({}, dir / "a.md", "short"));
  EXPECT_EQ(dir.read("a.md"), "short");
  // Empty content still leaves an empty regular file.
  ASSERT_TRUE(write_file({}, dir / "a.md", ""));
  EXPECT_TRUE(fs::is_file(dir / "a.md"));
  EXPECT_EQ(dir.read("a.md"), "");

  // A missing parent folder is reported and never created.
  EXPECT_EQ(write_file({}, dir / "new/b.md", "x").error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(dir / "new"));
  dir.mkdir("folder.md");
  EXPECT_EQ(write_file({}, dir / "folder.md", "x").error(), "Is a directory (os error 21)");
}

TEST(Files, WriteFileRefusesAFilePathEndingInASlash) {
  TempDir dir;
  dir.write("openspec/changes/c1/tasks.md", "- [ ] one\n");
  for (const char* path :
       {"openspec/changes/c1/tasks.md/", "openspec/changes/c1/new.md/", "openspec/changes/c1/tasks.md//"}) {
    auto written = write_file({}, dir / path, "x");
    ASSERT_FALSE(written) << path;
    EXPECT_EQ(written.error(), "Not a directory (os error 20)") << path;
  }
  EXPECT_EQ(dir.read("openspec/changes/c1/tasks.md"), "- [ ] one\n");
  // No file was created and no temporary file was left.
  EXPECT_EQ(sh("ls -A '" + (dir / "openspec/changes/c1") + "'"), "tasks.md\n");
}

TEST(Files, WriteFileReplacesAtomicallyKeepingLinksAndModes) {
  TempDir dir;
  dir.write("proj/openspec/specs/a/spec.md", "old");
  dir.mkdir("proj/openspec/changes/c");
  // The link is relative, and the file it leads to has mode 600.
  sh("chmod 600 '" + (dir / "proj/openspec/specs/a/spec.md") + "' && ln -s ../../specs/a/spec.md '" +
     (dir / "proj/openspec/changes/c/tasks.md") + "'");
  // An editor holding the old file keeps reading the old text: the file is
  // replaced, never truncated in place.
  int held = ::open((dir / "proj/openspec/specs/a/spec.md").c_str(), O_RDONLY);
  // The write goes through the link to specs/a/spec.md.
  ASSERT_TRUE(write_file({}, dir / "proj/openspec/changes/c/tasks.md", "new"));
  EXPECT_TRUE(fs::is_symlink(dir / "proj/openspec/changes/c/tasks.md"));
  EXPECT_EQ(dir.read("proj/openspec/specs/a/spec.md"), "new");
  char old[8] = {};
  // The held descriptor still reads the three old bytes, so the new text went into a new file.
  EXPECT_EQ(::read(held, old, sizeof old), 3);
  EXPECT_STREQ(old, "old");
  ::close(held);
  // The replaced file keeps mode 600, and no temporary file is left beside it.
  EXPECT_EQ(sh("stat -c %a '" + (dir / "proj/openspec/specs/a/spec.md") + "'"), "600\n");
  EXPECT_EQ(sh("ls -A '" + (dir / "proj/openspec/specs/a") + "'"), "spec.md\n");

  ASSERT_TRUE(write_file({}, dir / "fresh.md", "{}"));
  EXPECT_EQ(dir.read("fresh.md"), "{}");
  // A file created fresh is expected at mode 644.
  EXPECT_EQ(sh("stat -c %a '" + (dir / "fresh.md") + "'"), "644\n");
}

TEST(Files, WriteFileNeverFollowsALinkOutOfTheProject) {
  TempDir dir;
  dir.write("home/.bashrc", "theirs");
  dir.mkdir("proj/openspec/changes/c");
  std::string proposal = dir / "proj/openspec/changes/c/proposal.md";
  sh("ln -s '" + (dir / "home/.bashrc") + "' '" + proposal + "'");
  // Even with a default scope, a project file linked outside the project is refused.
  EXPECT_EQ(write_file({}, proposal, "rm -rf ~").error(), proposal + " is a link that leads outside the project");
  EXPECT_EQ(dir.read("home/.bashrc"), "theirs");
}

TEST(Files, ReadsRefuseDevicesAndHugeFiles) {
  TempDir dir;
  dir.mkdir("openspec/specs/zero");
  dir.mkdir("openspec/changes/c/specs/zero");
  // A read of /dev/zero would never end, so it must be refused as not a regular file.
  sh("ln -s /dev/zero '" + (dir / "openspec/specs/zero/spec.md") + "'");
  sh("ln -s /dev/zero '" + (dir / "openspec/changes/c/specs/zero/spec.md") + "'");
  // truncate makes a file one byte larger than 64 MiB (67108864 bytes) without writing data.
  sh("mkfifo '" + (dir / "fifo.md") + "' && truncate -s 67108865 '" + (dir / "huge.md") + "'");
  EXPECT_EQ(read_file(dir / "fifo.md").error(), dir / "fifo.md" + " is not a regular file");
  EXPECT_EQ(read_file(dir / "huge.md").error(), dir / "huge.md" + " is too large (67108865 bytes; the limit is 64 MiB)");
  // The error names the refused spec.md file, not the folder that was passed.
  EXPECT_EQ(get_spec_traces(dir / "openspec/specs/zero").error(),
            dir / "openspec/specs/zero/spec.md" + " is not a regular file");
  EXPECT_EQ(get_change_deltas(dir / "openspec/changes/c").error(),
            dir / "openspec/changes/c/specs/zero/spec.md" + " is not a regular file");
}

TEST(Files, ChangeDeltasOfTheSample) {
  BREVORA_REQUIRE_SAMPLE();
  TempDir dir;
  brevora::testing::copy_sample_project(dir.path());
  std::string change = dir / "openspec/changes/add-change-stacking-awareness";
  auto deltas = get_change_deltas(change);
  ASSERT_TRUE(deltas) << deltas.error();
  // Four delta specs, listed in capability order.
  ASSERT_EQ(deltas->size(), 4u);
  std::vector<std::string> capabilities;
  for (const DeltaSpecInfo& d : *deltas) capabilities.push_back(d.capability);
  EXPECT_EQ(capabilities, (std::vector<std::string>{"change-creation", "change-stacking-workflow", "cli-change",
                                                    "openspec-conventions"}));
  for (const DeltaSpecInfo& d : *deltas) {
    EXPECT_EQ(d.path, change + "/specs/" + d.capability + "/spec.md");
    EXPECT_EQ(d.content, dir.read("openspec/changes/add-change-stacking-awareness/specs/" + d.capability + "/spec.md"));
    // Parsing the content again must give the plan the call already returned.
    auto plan = changes::parse_delta_spec(d.content);
    ASSERT_TRUE(plan) << d.capability;
    EXPECT_EQ(json::compact(changes::to_json(d.plan)), json::compact(changes::to_json(*plan)));
    EXPECT_FALSE(d.plan.added.empty() && d.plan.modified.empty() && d.plan.removed.empty() && d.plan.renamed.empty());
  }
}

TEST(Files, ChangeDeltasSkipNonSpecsAndKeepUnparsableOnes) {
  TempDir dir;
  // A change with no specs folder gives an empty list, not an error.
  EXPECT_TRUE(get_change_deltas(dir.path())->empty());  // no specs folder

  const std::string added = "## ADDED Requirements\n\n### Requirement: Login\nThe system SHALL log in.\n";
  dir.write("specs/b/spec.md", added);
  // A spec.md with no operation is still listed, with an empty plan.
  dir.write("specs/B/spec.md", "no operation here\n");
  dir.write("specs/a/spec.md", added);
  dir.write("specs/a-longer/spec.md", added);
  // A folder without spec.md, a loose file and a deeper spec.md are all skipped.
  dir.mkdir("specs/no-spec");
  dir.write("specs/no-spec/other.md", added);
  dir.write("specs/file.md", added);
  dir.write("specs/deep/nested/spec.md", added);

  // With a trailing slash the paths are still joined without a doubled slash.
  auto deltas = get_change_deltas(dir.path() + "/");
  ASSERT_TRUE(deltas) << deltas.error();
  std::vector<std::string> capabilities;
  for (const DeltaSpecInfo& d : *deltas) capabilities.push_back(d.capability);
  // Byte order puts uppercase first, and a before a-longer before b.
  EXPECT_EQ(capabilities, (std::vector<std::string>{"B", "a", "a-longer", "b"}));
  EXPECT_EQ(json::compact(to_json((*deltas)[0])),
            R"({"capability":"B","path":")" + dir.path() +
                R"(/specs/B/spec.md","content":"no operation here\n","plan":{"added":[],"modified":[],"removed":[],"renamed":[]}})");
  ASSERT_EQ((*deltas)[1].plan.added.size(), 1u);
  EXPECT_EQ((*deltas)[1].plan.added[0].name, "Login");

  // One unreadable delta spec fails the whole call.
  dir.write("specs/c/spec.md", "## ADDED Requirements\n\xff\n");
  EXPECT_EQ(get_change_deltas(dir.path()).error(), "stream did not contain valid UTF-8");
  // A spec.md that is a folder also fails the whole call.
  sh("rm '" + (dir / "specs/c/spec.md") + "' && mkdir '" + (dir / "specs/c/spec.md") + "'");
  EXPECT_EQ(get_change_deltas(dir.path()).error(), "Is a directory (os error 21)");

  TempDir file_specs;
  file_specs.write("specs", "a file");
  // A specs entry that is a file gives ENOTDIR.
  EXPECT_EQ(get_change_deltas(file_specs.path()).error(), "Not a directory (os error 20)");
}

TEST(Files, SpecTracesReadTheBlocksUnderEachRequirement) {
  TempDir dir;
  // Two requirements carry trace blocks and the middle one has none.
  dir.write("spec/spec.md",
            "# Login\n\n## Requirements\n\n### Requirement: Sign in\nThe system SHALL sign in.\n\n"
            "<!-- @trace\nsource: add-login\nupdated: 2025-03-07\ncode:\n  - src/login.cpp\ntests:\n"
            "  - tests/login_test.cpp\n-->\n\n"
            "### Requirement: Untraced\nNothing here.\n\n"
            "### Requirement: Sign out\nThe system SHALL sign out.\n\n"
            "<!-- @trace\nsource: add-logout\nupdated: 2025-04-01\ncode:\n  - src/logout.cpp\n-->\n");
  auto traces = get_spec_traces(dir / "spec");
  ASSERT_TRUE(traces) << traces.error();
  // The untraced requirement is left out, and a block with no tests list gives an empty array.
  EXPECT_EQ(json::compact(changes::to_json(*traces)),
            R"([{"requirement":"Sign in","traces":[{"source":"add-login","updated":"2025-03-07","code":["src/login.cpp"],"tests":["tests/login_test.cpp"]}]},)"
            R"({"requirement":"Sign out","traces":[{"source":"add-logout","updated":"2025-04-01","code":["src/logout.cpp"],"tests":[]}]}])");

  // A folder with no spec.md gives an empty list.
  EXPECT_TRUE(get_spec_traces(dir / "none")->empty());
  dir.mkdir("folder/spec.md");
  EXPECT_EQ(get_spec_traces(dir / "folder").error(), "Is a directory (os error 21)");
  dir.write("bad/spec.md", "\xfe");
  EXPECT_EQ(get_spec_traces(dir / "bad").error(), "stream did not contain valid UTF-8");
}

}  // namespace
}  // namespace brevora::workspace
