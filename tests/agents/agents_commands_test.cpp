// The ten commands through the real binary's HTTP door.

#include <gtest/gtest.h>
#include <httplib.h>

#include "support/served_binary.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/json.h"

namespace brevora {
namespace {

using testing::ServedBinary;
using testing::TempDir;

class AgentCommands : public ::testing::Test {
 protected:
  // HOME points at the temp home so agents with global files write there; PATH is cut to system
  // folders and SHELL to /bin/false so the binary finds no tool or login shell of the user's.
  AgentCommands() : served({}, {{"HOME", home.path()}, {"PATH", "/usr/bin:/bin"}, {"SHELL", "/bin/false"}}) {}

  // Answers {status, body as JSON}.
  std::pair<int, Json> call(const std::string& name, const Json& args) {
    httplib::Client client("127.0.0.1", served.port());
    client.set_read_timeout(60, 0);
    // Each command is a POST to /ipc/<name> carrying the served key in a header and the arguments
    // as the body.
    auto res = client.Post(("/ipc/" + name).c_str(), {{"X-Brevora-Key", served.key()}}, args.dump(),
                           "application/json");
    // No response gives status 0, so a dead server shows up as a mismatched pair rather than a
    // crash.
    if (!res) return {0, Json()};
    Result<Json> body = json::parse(res->body);
    // A body that is not JSON is kept as a plain string.
    return {res->status, body ? *body : Json(res->body)};
  }

  // Members start in this order, so home exists before served's constructor reads home.path().
  TempDir home;
  TempDir project;
  ServedBinary served;
};

TEST_F(AgentCommands, SetUpAddRemoveAndContext) {
  ASSERT_TRUE(served.started());
  const std::string p = project.path();
  // Before init the project has no legacy layout to report.
  EXPECT_EQ(call("detect_legacy_openspec", {{"projectPath", p}}), std::pair(200, Json(false)));
  EXPECT_EQ(call("init_openspec", {{"projectPath", p}, {"tools", {"claude"}}}), std::pair(200, Json(nullptr)));
  // A second init fails even with no tools, because the openspec folder is already there.
  EXPECT_EQ(call("init_openspec", {{"projectPath", p}, {"tools", Json::array()}}),
            std::pair(400, Json("OpenSpec directory already exists")));
  EXPECT_EQ(project.read(".gitignore"), ".brevora/\n");

  auto [status, list] = call("list_installed_agents", {{"projectPath", p}});
  ASSERT_EQ(status, 200);
  // After init with claude, the list has 21 agents and index 1 is claude, shown installed and
  // recommended.
  ASSERT_EQ(list.size(), 21u);
  EXPECT_EQ(json::compact(list[1]),
            R"({"id":"claude","name":"Claude Code","description":"Anthropic CLI","installed":true,)"
            R"("recommended":true,"global":false})");
  EXPECT_EQ(list[2]["global"], true);

  EXPECT_EQ(call("add_agents", {{"projectPath", p}, {"agents", {"codex", "gemini"}}}), std::pair(200, Json(nullptr)));
  // codex files go under the user's home, gemini files under the project.
  EXPECT_TRUE(fs::is_file(home / ".codex/prompts/openspec-apply.md"));
  EXPECT_TRUE(fs::is_file(project / ".gemini/commands/openspec/apply.toml"));
  EXPECT_EQ(call("remove_agents", {{"projectPath", p}, {"agents", {"gemini", "codex"}}}),
            std::pair(200, Json(nullptr)));
  EXPECT_FALSE(fs::exists(project / ".gemini"));
  // Removing codex leaves its home files in place, while gemini's project folder is gone.
  EXPECT_TRUE(fs::is_file(home / ".codex/prompts/openspec-apply.md"));
  EXPECT_EQ(call("add_agents", {{"projectPath", project / "none"}, {"agents", {"claude"}}}),
            std::pair(400, Json("OpenSpec directory does not exist. Initialize first.")));

  // The apostrophe, line break and dollar sign must come back unchanged on reading.
  EXPECT_EQ(call("write_config_context", {{"projectPath", p}, {"context", "We don't use ORMs\n$5"}}),
            std::pair(200, Json(nullptr)));
  EXPECT_EQ(call("read_config_context", {{"projectPath", p}}), std::pair(200, Json("We don't use ORMs\n$5")));
  EXPECT_EQ(call("write_config_context", {{"projectPath", project / "none"}, {"context", "x"}}),
            std::pair(400, Json("config.yaml does not exist")));

  // An old AGENTS.md is planted so the migration can be seen removing it.
  project.write("openspec/AGENTS.md", "old");
  EXPECT_EQ(call("migrate_to_opsx", {{"projectPath", p}, {"tools", {"cursor"}}}), std::pair(200, Json(nullptr)));
  EXPECT_FALSE(fs::exists(project / "openspec/AGENTS.md"));
  EXPECT_EQ(call("refresh_openspec_skills", {{"projectPath", p}, {"tools", {"cline"}}}),
            std::pair(200, Json(nullptr)));
  EXPECT_TRUE(fs::is_file(project / ".clinerules/skills/openspec-new.md"));
}

TEST_F(AgentCommands, ArgumentsAreCheckedFirstAndTheProbeAnswers) {
  ASSERT_TRUE(served.started());
  // The missing "agents" argument is rejected with a 400 naming both the argument and the command
  // before any work.
  auto [status, body] = call("add_agents", {{"projectPath", project.path()}});
  EXPECT_EQ(status, 400);
  EXPECT_TRUE(body.is_string() && body.get<std::string>().starts_with("invalid args `agents` for command `add_agents`"))
      << body;
  // With the limited PATH and empty home, the probe finds no CLI yet still reports the minimum
  // version.
  auto [probe_status, probe] = call("detect_openspec_cli", Json::object());
  EXPECT_EQ(probe_status, 200);
  EXPECT_EQ(json::compact(probe),
            R"({"installed":false,"version":null,"meets_minimum":false,"minimum_version":"1.0.0"})");
}

}  // namespace
}  // namespace brevora
