// The eight change commands answered by the real binary through its HTTP door.

#include <gtest/gtest.h>

#include <httplib.h>

#include "support/served_binary.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/time.h"

namespace brevora::changes {
namespace {

using brevora::testing::ServedBinary;
using brevora::testing::TempDir;

// Each test runs against a ServedBinary and a fresh temporary project folder.
class ChangeCommands : public ::testing::Test {
 protected:
  ServedBinary served;
  TempDir dir;

  // Status and body of one call.
  std::pair<int, std::string> call(const std::string& name, const Json& payload) {
    httplib::Client c("127.0.0.1", served.port());
    // Allows 30 seconds for a command to answer.
    c.set_read_timeout(30, 0);
    auto res = c.Post("/ipc/" + name, {{"X-Brevora-Key", served.key()}}, json::compact(payload), "application/json");
    if (!res) return {0, ""};
    return {res->status, res->body};
  }
  // Adds the temporary folder as projectPath, which every project command needs.
  Json project(Json extra) {
    extra["projectPath"] = dir.path();
    return extra;
  }
};

TEST_F(ChangeCommands, LifecycleThroughTheDoor) {
  ASSERT_TRUE(served.started());
  dir.write("openspec/changes/add-a/specs/cap/spec.md", "## ADDED Requirements\n### Requirement: A\nText.\n");
  dir.write("openspec/changes/add-a/tasks.md", "- [ ] one\n");
  const std::string name = time::format_local_now("%Y-%m-%d") + "-add-a";

  // cap does not exist yet and gains one requirement; the single open task is counted.
  auto [status, body] = call("preview_archive", project({{"changeId", "add-a"}}));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body,
            "{\"change_id\":\"add-a\",\"spec_updates\":[{\"capability\":\"cap\",\"exists\":false,\"added\":1,"
            "\"modified\":0,\"removed\":0,\"renamed\":0}],\"incomplete_tasks\":1,\"warnings\":[],\"has_delta_specs\":true}");
  EXPECT_EQ(call("validate_change_cmd", project({{"changeId", "add-a"}})).second,
            "{\"is_valid\":true,\"errors\":[],\"warnings\":[\"1 incomplete task(s)\"]}");
  // Validates text directly, so no project path is sent.
  EXPECT_EQ(call("validate_delta_spec_content", {{"content", "## ADDED Requirements\n### Requirement: A\n"}}).second,
            "{\"is_valid\":true,\"errors\":[],\"has_content\":true}");

  // A missing boolean is rejected before anything happens.
  auto missing = call("archive_change_full", project({{"changeId", "add-a"}, {"markTasksComplete", true}}));
  EXPECT_NE(missing.first, 200);
  // The rejection names the missing field and the change folder is still in place.
  EXPECT_NE(missing.second.find("skipSpecs"), std::string::npos) << missing.second;
  EXPECT_TRUE(fs::exists(dir / "openspec/changes/add-a"));

  EXPECT_EQ(call("archive_change_full",
                 project({{"changeId", "add-a"}, {"skipSpecs", false}, {"markTasksComplete", true}}))
                .second,
            "{\"archived_id\":\"" + name +
                "\",\"applied_specs\":[\"cap\"],\"snapshot_created\":true,\"total_added\":1,\"total_modified\":0,"
                "\"total_removed\":0,\"total_renamed\":0}");
  // A real archived id can be unarchived; ".." is refused with false rather than an error.
  EXPECT_EQ(call("can_unarchive", project({{"archivedId", name}})).second, "true");
  EXPECT_EQ(call("can_unarchive", project({{"archivedId", ".."}})).second, "false");
  EXPECT_EQ(call("unarchive_change", project({{"archivedId", name}})).second, "\"add-a\"");
  // Unarchiving removed the spec that the archive had created.
  EXPECT_FALSE(fs::exists(dir / "openspec/specs/cap"));
  EXPECT_EQ(call("delete_change", project({{"changeId", "add-a"}})).second, "null");
  EXPECT_FALSE(fs::exists(dir / "openspec/changes/add-a"));
}

// A rejected command answers with a non-200 status and the handler's error text as a JSON string.
TEST_F(ChangeCommands, RejectionsCarryTheHandlersText) {
  ASSERT_TRUE(served.started());
  dir.mkdir("openspec/changes/archive");
  struct Case {
    const char* name;
    Json args;
    std::string text;
  };
  const Case cases[] = {
      {"preview_archive", {{"changeId", "x"}}, "Change 'x' does not exist"},
      {"archive_change_full", {{"changeId", ".."}, {"skipSpecs", true}, {"markTasksComplete", false}},
       "Change '..' does not exist"},
      {"unarchive_change", {{"archivedId", "2025-01-01-x"}}, "Archived change '2025-01-01-x' does not exist"},
      {"delete_change", {{"changeId", "archive"}}, "Cannot delete the archive directory"},
      {"delete_archived", {{"archivedId", "a/b"}}, "Archived item 'a/b' not found"},
      {"validate_change_cmd", {{"changeId", ""}}, "Change '' does not exist"},
  };
  for (const auto& c : cases) {
    auto [status, body] = call(c.name, project(c.args));
    EXPECT_NE(status, 200) << c.name;
    EXPECT_EQ(body, json::compact(Json(c.text))) << c.name;
  }
  // delete_change refused "archive", so the archive folder is still there.
  EXPECT_TRUE(fs::is_dir(dir / "openspec/changes/archive"));
}

}  // namespace
}  // namespace brevora::changes
