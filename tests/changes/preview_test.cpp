/*
 * Tests preview_archive and validate_change_cmd on temporary projects, comparing their JSON or
 * warning lists with exact expected text, and validate_delta_spec_content on editor text. Most
 * tests write a main spec and a change's delta spec, then call the preview. One test archives a
 * first change with archive_change_full inside a git repository before previewing a second, so the
 * main spec carries what the archive wrote. Tree snapshots show that preview and validation write
 * nothing, and unknown change ids give one message from both entry points.
 */
#include "changes/preview.h"

#include <gtest/gtest.h>

#include <optional>

#include "changes/archive.h"
#include "project_tree.h"
#include "support/temp_dir.h"
#include "util/json.h"
#include "util/text.h"
#include "util/project.h"

namespace brevora::changes {
namespace {

using brevora::testing::TempDir;
using testing::git;
using testing::init_repo;
using testing::tree;

// Parser message for a delta without any operation section. Each case adds its own prefix to it.
const char* kParseError =
    "Invalid format: Delta spec must contain at least one operation (ADDED, MODIFIED, REMOVED, or RENAMED)";

TEST(Preview, CountsWhatTheMergeWouldApply) {
  TempDir dir;
  dir.write("openspec/specs/auth/spec.md", "## Requirements\n### Requirement: A\na\n### Requirement: B\nb\n### Requirement: C\nc\n");
  // Counts trace: ADDED N appears twice and C already exists, so only the first N counts (added
  // 1). MODIFIED Missing matches nothing, so only B counts (modified 1). REMOVED Gone is absent
  // (removed 0), and the A rename counts (renamed 1).
  dir.write("openspec/changes/c/specs/auth/spec.md",
            "## ADDED Requirements\n### Requirement: N\nn\n### Requirement: N\nn2\n### Requirement: C\nagain\n"
            "## MODIFIED Requirements\n### Requirement: Missing\nm\n### Requirement: B\nb2\n"
            "## REMOVED Requirements\n### Requirement: Gone\n"
            "## RENAMED Requirements\n- FROM: `### Requirement: A`\n- TO: `### Requirement: A2`\n");
  // Two unticked items, one of them nested with "*", plus one ticked item, give incomplete_tasks
  // 2.
  dir.write("openspec/changes/c/tasks.md", "- [ ] one\n  * [ ] two\n- [x] three\n");
  dir.write(".gitignore", "x\n");
  // Snapshot taken before both calls and compared at the end, proving that neither call writes.
  auto before = tree(dir.path());
  auto preview = preview_archive(dir.path(), "c");
  ASSERT_TRUE(preview) << preview.error();
  // The validator's duplicate finding comes first, then merge findings in the order REMOVED,
  // MODIFIED, ADDED. The A rename applies cleanly and gives no warning.
  EXPECT_EQ(json::compact(to_json(*preview)),
            "{\"change_id\":\"c\",\"spec_updates\":[{\"capability\":\"auth\",\"exists\":true,\"added\":1,"
            "\"modified\":1,\"removed\":0,\"renamed\":1}],\"incomplete_tasks\":2,"
            "\"warnings\":[\"auth: Duplicate requirement 'N' in ADDED section\","
            "\"auth: REMOVED \\\"Gone\\\" is not in the main spec; nothing to remove\","
            "\"auth: MODIFIED \\\"Missing\\\" matches no requirement of the main spec and will not be applied\","
            "\"auth: ADDED \\\"C\\\" already exists with other text; the main spec's text stays\"],"
            "\"has_delta_specs\":true}");
  // Validation reports the duplicate as its only error and none of the merge findings. Its one
  // warning is the task count.
  auto report = validate_change_cmd(dir.path(), "c");
  ASSERT_TRUE(report);
  EXPECT_EQ(json::compact(to_json(*report)),
            "{\"is_valid\":false,\"errors\":[\"auth: Duplicate requirement 'N' in ADDED section\"],"
            "\"warnings\":[\"2 incomplete task(s)\"]}");
  EXPECT_EQ(tree(dir.path()), before);
}

// The preview names every operation whose text the archive's merge would drop
// or leave out; what the merge applies as written gives no warning.
TEST(Preview, WarnsOfWhatTheMergeWouldNotApply) {
  // A has scenarios One and Two, and B has none; every case below refers to these names.
  const std::string main =
      "# auth\n\n## Requirements\n\n"
      "### Requirement: A\na\n\n#### Scenario: One\n- x\n\n#### Scenario: Two\n- y\n\n"
      "### Requirement: B\nb\n";
  const std::string drops = "auth: MODIFIED \"A\" drops scenario(s) that the main spec has: ";
  const std::string no_match = " matches no requirement of the main spec and will not be applied";
  struct Case {
    const char* what;
    std::optional<std::string> main;  // none: the capability has no main spec yet
    std::string delta;
    // Expected warnings in order; empty means the merge applies the delta as written.
    std::vector<std::string> want;
  };
  // The rename cases show that RENAMED is met before MODIFIED: MODIFIED must use B2, and B then
  // matches nothing. A rename whose target already exists counts as made before. Added text equal
  // to the main spec's passes despite CR LF and blank lines. Scenarios match by name, in any order
  // and with new text, and extra ones are allowed. When the main spec cannot be read, only the
  // read failure is reported, not Z.
  const Case cases[] = {
      {"modified name that matches nothing", main, "## MODIFIED Requirements\n### Requirement: Z\nz\n",
       {"auth: MODIFIED \"Z\"" + no_match}},
      {"modified under its old name after the delta's rename", main,
       "## MODIFIED Requirements\n### Requirement: B\nb2\n"
       "## RENAMED Requirements\n- FROM: `### Requirement: B`\n- TO: `### Requirement: B2`\n",
       {"auth: MODIFIED \"B\"" + no_match}},
      {"modified under the delta's new name", main,
       "## MODIFIED Requirements\n### Requirement: B2\nb2\n"
       "## RENAMED Requirements\n- FROM: `### Requirement: B`\n- TO: `### Requirement: B2`\n",
       {}},
      {"modified without a main spec", std::nullopt, "## MODIFIED Requirements\n### Requirement: A\na\n",
       {"auth: MODIFIED \"A\"" + no_match}},
      {"removed name that the main spec lacks", main, "## REMOVED Requirements\n### Requirement: Z\n",
       {"auth: REMOVED \"Z\" is not in the main spec; nothing to remove"}},
      {"renamed from nothing to nothing", main,
       "## RENAMED Requirements\n- FROM: `### Requirement: Z`\n- TO: `### Requirement: Y`\n",
       {"auth: RENAMED \"Z\"" + no_match}},
      {"rename made before", main,
       "## RENAMED Requirements\n- FROM: `### Requirement: Old`\n- TO: `### Requirement: B`\n", {}},
      {"rename onto a free name", main,
       "## RENAMED Requirements\n- FROM: `### Requirement: B`\n- TO: `### Requirement: N`\n", {}},
      {"added name that exists with other text", main, "## ADDED Requirements\n### Requirement: B\nnew wording\n",
       {"auth: ADDED \"B\" already exists with other text; the main spec's text stays"}},
      {"added name that exists with the same text", main, "## ADDED Requirements\r\n\r\n### Requirement: B\r\nb\r\n\r\n",
       {}},
      {"modified block that drops a scenario", main,
       "## MODIFIED Requirements\n### Requirement: A\na2\n\n#### Scenario: Two\n- y\n", {drops + "\"One\""}},
      {"modified block that drops every scenario", main, "## MODIFIED Requirements\n### Requirement: A\na2\n",
       {drops + "\"One\", \"Two\""}},
      {"modified block that keeps every scenario", main,
       "## MODIFIED Requirements\n### Requirement: A\na2\n\n#### Scenario: Two\n- y2\n\n#### Scenario: Three\n- z\n\n"
       "#### Scenario: One\n- x\n",
       {}},
      {"every kind, in the order the merge meets them", main,
       "## ADDED Requirements\n### Requirement: B\nother\n"
       "## MODIFIED Requirements\n### Requirement: Z\nz\n### Requirement: A\na2\n"
       "## REMOVED Requirements\n### Requirement: Y\n"
       "## RENAMED Requirements\n- FROM: `### Requirement: X`\n- TO: `### Requirement: W`\n",
       {"auth: RENAMED \"X\"" + no_match, "auth: REMOVED \"Y\" is not in the main spec; nothing to remove",
        "auth: MODIFIED \"Z\"" + no_match, drops + "\"One\", \"Two\"",
        "auth: ADDED \"B\" already exists with other text; the main spec's text stays"}},
      {"main spec that cannot be read", "## Requirements\n### Requirement: A\n\xff\n",
       "## MODIFIED Requirements\n### Requirement: Z\nz\n",
       {"auth: Failed to read spec for auth: stream did not contain valid UTF-8"}},
  };
  // Each case gets its own directory; when main is empty, only the delta is written.
  for (const auto& c : cases) {
    TempDir dir;
    if (c.main) dir.write("openspec/specs/auth/spec.md", *c.main);
    dir.write("openspec/changes/c/specs/auth/spec.md", c.delta);
    auto preview = preview_archive(dir.path(), "c");
    ASSERT_TRUE(preview) << c.what << ": " << preview.error();
    EXPECT_EQ(preview->warnings, c.want) << c.what;
  }
}

// A requirement that an earlier change's archive wrote into the main spec
// reads as the user wrote it: the separator the merge puts after a block and
// the trace blocks it puts under one are no other text.
TEST(Preview, AnAddedTextWrittenTwiceIsNotOtherTextOnceArchived) {
  const std::string alpha = "### Requirement: Alpha\nThe system SHALL do alpha.\n\n#### Scenario: A\n- works\n";
  const std::string beta = "### Requirement: Beta\nThe system SHALL do beta.\n";
  const std::string gamma = "### Requirement: Gamma\nThe system SHALL do gamma.\n";
  const std::string differs = "auth: ADDED \"Alpha\" already exists with other text; the main spec's text stays";
  struct Case {
    const char* what;
    std::string main;
    std::string c1;
    bool changed_files;  // a file changed in the repository: the archive writes trace blocks
    std::string c2;
    std::vector<std::string> want;
  };
  const std::string added_alpha = "## ADDED Requirements\n" + alpha;
  // In the first three cases, c1's archive writes Alpha with a separator after it, a trace block
  // under it, or both. c2 adding the same Alpha, even in CR LF, then gets no warning. The last two
  // cases use truly different text: the second-to-last changes Alpha's wording, and the last drops
  // its scenario after a separator. Both get the warning.
  const Case cases[] = {
      {"a separator after Alpha", "# auth\n\n## Requirements\n\n" + alpha + "\n" + beta,
       "## MODIFIED Requirements\n### Requirement: Beta\nThe system SHALL do beta twice.\n", false, added_alpha, {}},
      {"a trace block and a separator under Alpha", "# auth\n\n## Requirements\n\n" + beta,
       "## ADDED Requirements\n" + alpha + "\n" + gamma, true, added_alpha, {}},
      {"a trace block under Alpha, written in CR LF", "# auth\n\n## Requirements\n\n" + beta,
       "## ADDED Requirements\n" + alpha, true, text::replace_all(added_alpha, "\n", "\r\n"), {}},
      {"really other text", "# auth\n\n## Requirements\n\n" + beta, "## ADDED Requirements\n" + alpha + "\n" + gamma,
       true, "## ADDED Requirements\n### Requirement: Alpha\nThe system SHALL do alpha and more.\n", {differs}},
      {"other text after a separator", "# auth\n\n## Requirements\n\n" + alpha + "\n" + beta,
       "## MODIFIED Requirements\n### Requirement: Beta\nbeta2\n", false,
       "## ADDED Requirements\n### Requirement: Alpha\nThe system SHALL do alpha.\n", {differs}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("openspec/specs/auth/spec.md", c.main);
    dir.write("openspec/changes/c1/specs/auth/spec.md", c.c1);
    dir.write("openspec/changes/c2/specs/auth/spec.md", c.c2);
    init_repo(dir.path());
    // Written after init_repo, so it is an uncommitted change when c1 is archived.
    if (c.changed_files) dir.write("src/alpha.cpp", "alpha\n");
    Result<ArchiveFullResult> archived = archive_change_full(Project::open(dir.path()), "c1", false, false);
    ASSERT_TRUE(archived) << archived.error();
    const std::string merged = dir.read("openspec/specs/auth/spec.md");
    // Guards each case: trace blocks appear exactly when a file changed, so the cases test what
    // they claim.
    ASSERT_EQ(merged.find("<!-- @trace") != std::string::npos, c.changed_files) << merged;
    auto preview = preview_archive(dir.path(), "c2");
    ASSERT_TRUE(preview) << preview.error();
    EXPECT_EQ(preview->warnings, c.want) << merged;
  }
}

TEST(Preview, ChangeWithoutDeltaSpecs) {
  TempDir dir;
  // Only a finished tasks file, so there are no capabilities, no open tasks and no warnings, and
  // the report is valid.
  dir.write("openspec/changes/c/tasks.md", "- [x] done\n");
  auto preview = preview_archive(dir.path(), "c");
  ASSERT_TRUE(preview);
  EXPECT_EQ(json::compact(to_json(*preview)),
            "{\"change_id\":\"c\",\"spec_updates\":[],\"incomplete_tasks\":0,\"warnings\":[],\"has_delta_specs\":false}");
  auto report = validate_change_cmd(dir.path(), "c");
  ASSERT_TRUE(report);
  EXPECT_EQ(json::compact(to_json(*report)), "{\"is_valid\":true,\"errors\":[],\"warnings\":[]}");
  // A plain file of the change's name passes the check and has no delta specs.
  dir.write("openspec/changes/file", "x");
  ASSERT_TRUE(preview_archive(dir.path(), "file"));
}

TEST(Preview, UnreadableAndUnparsableDeltaSpecs) {
  struct Case {
    const char* what;
    std::string delta;
    std::string preview_error;
    std::string report_error;
  };
  // Both failures stop the preview outright with an unprefixed error. Validation still returns a
  // report, whose single error carries the capability prefix.
  const Case cases[] = {
      {"purpose only", "## Purpose\nx\n", std::string("Failed to parse delta spec: ") + kParseError,
       std::string("auth: Failed to parse delta spec: ") + kParseError},
      {"not UTF-8", "## ADDED Requirements\n\xff\n", "Failed to read delta spec: stream did not contain valid UTF-8",
       "auth: Failed to read delta spec: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("openspec/changes/c/specs/auth/spec.md", c.delta);
    auto preview = preview_archive(dir.path(), "c");
    ASSERT_FALSE(preview) << c.what;
    EXPECT_EQ(preview.error(), c.preview_error);
    auto report = validate_change_cmd(dir.path(), "c");
    ASSERT_TRUE(report);
    EXPECT_FALSE(report->is_valid);
    EXPECT_EQ(report->errors, std::vector<std::string>{c.report_error});
  }
}

TEST(Preview, OneBadCapabilityMakesTheChangeInvalid) {
  TempDir dir;
  // REMOVED names X twice, which gives bad a validation error.
  dir.write("openspec/changes/c/specs/bad/spec.md", "## REMOVED Requirements\n### Requirement: X\n### Requirement: X\n");
  dir.write("openspec/changes/c/specs/good/spec.md", "## ADDED Requirements\n### Requirement: Y\n");
  // good's main spec is not UTF-8, yet validation reports only bad's duplicate.
  dir.write("openspec/specs/good/spec.md", "\xff unreadable main spec\n");
  auto report = validate_change_cmd(dir.path(), "c");
  ASSERT_TRUE(report);
  EXPECT_FALSE(report->is_valid);
  EXPECT_EQ(report->errors, std::vector<std::string>{"bad: Duplicate requirement 'X' in REMOVED section"});
  auto preview = preview_archive(dir.path(), "c");
  ASSERT_TRUE(preview);
  // The preview still succeeds while another capability is invalid; only good's counts are
  // checked.
  for (const auto& u : preview->spec_updates) {
    if (u.capability == "good") {
      EXPECT_TRUE(u.exists);  // an unreadable main spec counts as empty
      EXPECT_EQ(u.added, 1u);
    }
  }
}

TEST(Preview, MissingOrMalformedChangeIds) {
  TempDir dir;
  dir.mkdir("openspec/changes/a/b");
  dir.write("openspec/changes/archive/tasks.md", "- [ ] t\n");
  dir.write("openspec/changes/archive/2025-01-01-old/specs/auth/spec.md", "## ADDED Requirements\n### Requirement: A\na\n");
  // Every id names no change: an unknown name, the dot entries, the empty string, a nested folder,
  // and the archive folder, even though that folder holds tasks and an archived change.
  for (const std::string id : {"nope", "..", ".", "", "a/b", "archive"}) {
    auto preview = preview_archive(dir.path(), id);
    ASSERT_FALSE(preview) << id;
    EXPECT_EQ(preview.error(), "Change '" + id + "' does not exist");
    auto report = validate_change_cmd(dir.path(), id);
    ASSERT_FALSE(report) << id;
    EXPECT_EQ(report.error(), "Change '" + id + "' does not exist");
  }
}

TEST(Preview, EditorContent) {
  struct Case {
    std::string content;
    std::string json;
  };
  const std::string parse_error = std::string("[\"解析錯誤: ") + kParseError + "\"]";
  // Empty or whitespace-only text has has_content false, and prose has it true; all three fail to
  // parse. A requirement that is both added and removed is invalid, while a lone ADDED is valid.
  const Case cases[] = {
      {"", "{\"is_valid\":false,\"errors\":" + parse_error + ",\"has_content\":false}"},
      {" \n\t\n", "{\"is_valid\":false,\"errors\":" + parse_error + ",\"has_content\":false}"},
      {"Just prose.", "{\"is_valid\":false,\"errors\":" + parse_error + ",\"has_content\":true}"},
      {"## ADDED Requirements\n### Requirement: L\n## REMOVED Requirements\n### Requirement: L\n",
       "{\"is_valid\":false,\"errors\":[\"Requirement 'L' appears in both ADDED and REMOVED sections\"],"
       "\"has_content\":true}"},
      {"## ADDED Requirements\n### Requirement: L\n", "{\"is_valid\":true,\"errors\":[],\"has_content\":true}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::compact(to_json(validate_delta_spec_content(c.content))), c.json) << c.content;
  }
}

}  // namespace
}  // namespace brevora::changes
