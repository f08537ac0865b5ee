// The eight commands of the backup subsystem, called through the real
// program's HTTP door with a HOME of the test's own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "backup/zip_support.h"
#include "support/fixtures.h"
#include "support/served_binary.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/time.h"

namespace brevora::backup {
namespace {

using testing::ServedBinary;
using testing::TempDir;

// Each test gets its own program process, started with HOME at a fresh folder, TZ at UTC and PATH
// beginning with that home's .local/bin. Preferences, backups and the installed command therefore
// all land in the test's own folders.
class BackupCommands : public ::testing::Test {
 protected:
  BackupCommands() : served({}, {{"HOME", home.path()}, {"TZ", "UTC"}, {"PATH", home / ".local/bin:/usr/bin:/bin"}}) {}

  // The answer's status and body.
  std::pair<int, Json> call(const std::string& name, const Json& args = Json::object()) {
    // Each call opens a new client to the served port and sends the JSON arguments with the key
    // the served program reported.
    httplib::Client c("127.0.0.1", served.port());
    c.set_read_timeout(30, 0);
    auto res = c.Post("/ipc/" + name, {{"X-Brevora-Key", served.key()}}, args.dump(), "application/json");
    // When no answer arrives at all (the program is down or silent past the 30 second read
    // timeout), the result is status 0 with a null body.
    if (!res) return {0, nullptr};
    Result<Json> body = json::parse(res->body);
    // A body that is not JSON comes back wrapped as a JSON string, so error texts can be compared
    // against Json("...").
    return {res->status, body ? *body : Json(res->body)};
  }

  // home and work are declared before served, so both exist by the time served's constructor reads
  // home's path. If served were declared first, the program would start with a HOME that does not
  // yet exist.
  TempDir home;
  TempDir work;
  ServedBinary served;
};

// last_backup_path starts as null. It is saved as JSON indented by two spaces under .brevora in
// HOME. An unknown key is refused with status 400, and so is a request with no value.
TEST_F(BackupCommands, PreferencesAndNames) {
  ASSERT_TRUE(served.started());
  EXPECT_EQ(call("get_preferences"), std::make_pair(200, Json::parse(R"({"last_backup_path":null})")));
  EXPECT_EQ(call("set_preference", {{"key", "last_backup_path"}, {"value", "/b"}}), std::make_pair(200, Json(nullptr)));
  EXPECT_EQ(call("get_preferences").second.dump(), R"({"last_backup_path":"/b"})");
  EXPECT_EQ(home.read(".brevora/preferences.json"), "{\n  \"last_backup_path\": \"/b\"\n}");
  EXPECT_EQ(call("set_preference", {{"key", "x"}, {"value", ""}}), std::make_pair(400, Json("Unknown preference key: x")));
  EXPECT_EQ(call("set_preference", {{"key", "last_backup_path"}}).first, 400);
  // The default name takes the last folder name, ignoring a trailing slash, plus today's date; the
  // fixture's TZ makes that date the UTC one.
  EXPECT_EQ(call("get_default_export_filename", {{"projectPath", "/w/proj/"}}),
            std::make_pair(200, Json("proj-openspec-" + time::format_local_now("%Y-%m-%d") + ".zip")));
}

// An import replaces the whole old openspec/ tree (old.md is gone) and leaves exactly one
// automatic backup of it.
TEST_F(BackupCommands, ExportAndImport) {
  ASSERT_TRUE(served.started());
  work.write("p/openspec/specs/a/spec.md", "# A\n");
  std::string zip_path = work / "out.zip";
  EXPECT_EQ(call("export_openspec", {{"projectPath", work / "p"}, {"targetPath", zip_path}}),
            std::make_pair(200, Json(nullptr)));
  EXPECT_EQ(call("export_openspec", {{"projectPath", work / "none"}, {"targetPath", work / "n.zip"}}),
            std::make_pair(400, Json("No openspec directory found in project")));
  work.write("q/openspec/old.md", "old");
  EXPECT_EQ(call("import_openspec", {{"projectPath", work / "q"}, {"zipPath", zip_path}}),
            std::make_pair(200, Json(nullptr)));
  EXPECT_EQ(work.read("q/openspec/specs/a/spec.md"), "# A\n");
  EXPECT_FALSE(fs::exists(work / "q/openspec/old.md"));
  EXPECT_EQ(fs::list_dir(home / ".brevora/backups")->size(), 1u);
  EXPECT_EQ(call("import_openspec", {{"projectPath", work / "q"}, {"zipPath", work / "missing.zip"}}),
            std::make_pair(400, Json("ZIP file does not exist")));

  // A path cut at a NUL by the system would name the project folder itself.
  const std::string nul("\0", 1);
  // Each request puts a NUL into one path: at the end of a project path, inside an archive path,
  // or after a target that names an existing file in the project.
  const std::pair<const char*, Json> refused[] = {
      {"import_openspec", {{"projectPath", work / "q" + nul}, {"zipPath", zip_path}}},
      {"import_openspec", {{"projectPath", work / "q"}, {"zipPath", zip_path + nul + "x"}}},
      {"export_openspec", {{"projectPath", work / "q"}, {"targetPath", work / "q/openspec/specs/a/spec.md" + nul}}},
      {"export_openspec", {{"projectPath", work / "q" + nul}, {"targetPath", work / "n.zip"}}},
  };
  for (const auto& [name, args] : refused) {
    auto [status, answer] = call(name, args);
    EXPECT_EQ(status, 400) << args.dump();
    // Only the end of the message is fixed; the start names what failed.
    EXPECT_THAT(answer.get<std::string>(), ::testing::EndsWith(": Invalid path: contains a NUL character")) << args.dump();
  }
  // After the refusals nothing has changed: the imported spec is intact, no n.zip exists and the
  // backup count is still one.
  EXPECT_EQ(work.read("q/openspec/specs/a/spec.md"), "# A\n");
  EXPECT_FALSE(fs::exists(work / "n.zip"));
  EXPECT_EQ(fs::list_dir(home / ".brevora/backups")->size(), 1u);
}

// The status reports an install path under the test's HOME and the canonical path of the built
// program. path_contains_local_bin is true because the fixture's PATH begins with that folder.
TEST_F(BackupCommands, TerminalCommand) {
  ASSERT_TRUE(served.started());
  std::string program = testing::built_program("src/brevora");
  Result<std::string> exe = fs::canonical(program);
  ASSERT_TRUE(exe.has_value());
  Json status = {{"is_installed", false},         {"install_path", home / ".local/bin/brevora"},
                 {"target_path", *exe},           {"path_contains_local_bin", true},
                 {"is_dev", false},               {"platform", "linux"}};
  EXPECT_EQ(call("get_cli_status"), std::make_pair(200, status));
  auto [code, installed] = call("install_cli_command");
  EXPECT_EQ(code, 200);
  status["is_installed"] = true;
  // A first install answers the updated status with a null message_code. A repeat answers
  // already_installed, and a second uninstall answers not_installed.
  EXPECT_EQ(installed.dump(), Json({{"status", status}, {"message_code", nullptr}}).dump());
  EXPECT_EQ(call("install_cli_command").second["message_code"], "already_installed");
  // The installed script names the program through an APP_PATH line that holds its canonical path.
  EXPECT_NE(home.read(".local/bin/brevora").find("APP_PATH=\"" + *exe + "\"\n"), std::string::npos);
  EXPECT_EQ(call("uninstall_cli_command").second["message_code"], nullptr);
  EXPECT_EQ(call("uninstall_cli_command").second["message_code"], "not_installed");
}

}  // namespace
}  // namespace brevora::backup
