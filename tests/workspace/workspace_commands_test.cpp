// The workspace commands as the views reach them: through the HTTP door of the
// real binary, with a home folder of the test's own.

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <string>

#include "support/fixtures.h"
#include "support/served_binary.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace brevora {
namespace {

using brevora::testing::ServedBinary;
using brevora::testing::TempDir;

// Fixture that runs the served binary with HOME set to a temporary folder, so per-user data such
// as recent projects lands there, and sends each command as a JSON POST to /ipc/<name> carrying
// the binary's key header.
class WorkspaceCommands : public ::testing::Test {
 protected:
  // home is declared before served, so it is already constructed when its path is passed here;
  // members initialize in declaration order.
  WorkspaceCommands() : served({}, {{"HOME", home.path()}}) {}

  struct Reply {
    bool ok;
    Json body;
  };
  // Any status other than 200 counts as a rejection; a missing response fails the expectation and
  // yields ok false with a null body.
  Reply call(const std::string& name, const Json& payload) {
    httplib::Client c("127.0.0.1", served.port());
    c.set_read_timeout(30, 0);
    auto res = c.Post(("/ipc/" + name).c_str(), {{"X-Brevora-Key", served.key()}}, json::compact(payload),
                      "application/json");
    EXPECT_TRUE(res) << name;
    if (!res) return {false, nullptr};
    return {res->status == 200, Json::parse(res->body)};
  }
  // ok returns the body of a command expected to succeed and records a failure otherwise.
  Json ok(const std::string& name, const Json& payload) {
    Reply r = call(name, payload);
    EXPECT_TRUE(r.ok) << name << ": " << r.body.dump();
    return r.body;
  }
  // rejected returns the error text, unwrapping a JSON string body and dumping any other body as
  // JSON.
  std::string rejected(const std::string& name, const Json& payload) {
    Reply r = call(name, payload);
    EXPECT_FALSE(r.ok) << name;
    return r.body.is_string() ? r.body.get<std::string>() : r.body.dump();
  }

  TempDir home;
  TempDir project;
  ServedBinary served;
};

// Runs the same test once per project kind, with each instance named by project_name.
class WorkspaceCommandsOn : public WorkspaceCommands,
                            public ::testing::WithParamInterface<brevora::testing::Project> {};

TEST_P(WorkspaceCommandsOn, ProjectListingsAndFiles) {
  ASSERT_TRUE(served.started());
  const std::string p = project.path();
  // Builds the chosen project into the temporary folder; counts_of gives the expected numbers of
  // specs, changes and archived changes.
  BREVORA_MAKE_PROJECT(GetParam(), p);
  auto counts = brevora::testing::counts_of(GetParam());
  Json info = ok("get_project_info", {{"path", p}});
  EXPECT_EQ(info["specs_count"], counts.specs);
  EXPECT_EQ(info["changes_count"], counts.changes);
  EXPECT_EQ(info["archived_count"], counts.archived);

  Json specs = ok("list_specs", {{"projectPath", p}});
  Json changes = ok("list_changes", {{"projectPath", p}});
  Json archived = ok("list_archived", {{"projectPath", p}});
  ASSERT_EQ(specs.size(), static_cast<std::size_t>(counts.specs));
  ASSERT_EQ(changes.size(), static_cast<std::size_t>(counts.changes));
  ASSERT_EQ(archived.size(), static_cast<std::size_t>(counts.archived));
  std::vector<std::string> keys;
  // Collects the keys of the first change in the order the Json iterates them and compares them
  // with a fixed list, so an added, missing or renamed key fails.
  for (auto it = changes[0].begin(); it != changes[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "path", "name", "modified", "has_proposal", "has_tasks",
                                            "tasks_total", "tasks_done"}));

  // The sample project uses a known change; the generated one takes whichever change the listing
  // returned first.
  std::string change = GetParam() == brevora::testing::Project::kSample ? "add-change-stacking-awareness"
                                                                         : changes[0]["id"].get<std::string>();
  std::string change_path = p + "/openspec/changes/" + change;
  // The shell prints one line per capability folder that holds a spec.md, so counting newlines
  // gives the expected delta count and the first line names the first capability.
  std::string capabilities = brevora::testing::sh("cd '" + change_path + "/specs' && ls -d */spec.md | sed 's|/spec.md||'");
  Json deltas = ok("get_change_deltas", {{"changePath", change_path}});
  ASSERT_EQ(deltas.size(), static_cast<std::size_t>(std::count(capabilities.begin(), capabilities.end(), '\n')));
  EXPECT_EQ(deltas[0]["capability"], capabilities.substr(0, capabilities.find('\n')));
  EXPECT_TRUE(deltas[0]["plan"].contains("added"));
  EXPECT_EQ(ok("get_spec_traces", {{"specPath", specs[0]["path"]}}), Json::array());

  std::string file = p + "/openspec/notes.md";
  // The CRLF content checks that write_file and read_file keep line endings byte for byte;
  // write_file replies with null.
  EXPECT_EQ(ok("write_file", {{"filePath", file}, {"content", "a\r\nb"}}), nullptr);
  EXPECT_EQ(ok("read_file", {{"filePath", file}}), "a\r\nb");
  EXPECT_EQ(rejected("read_file", {{"filePath", p + "/missing.md"}}), "No such file or directory (os error 2)");
  EXPECT_EQ(rejected("get_project_info", {{"path", p + "/missing"}}), "Path does not exist: " + p + "/missing");
}

INSTANTIATE_TEST_SUITE_P(Projects, WorkspaceCommandsOn,
                         ::testing::Values(brevora::testing::Project::kSample, brevora::testing::Project::kGenerated),
                         brevora::testing::project_name);

TEST_F(WorkspaceCommands, MemoListAndRecentProjects) {
  ASSERT_TRUE(served.started());
  const std::string p = project.path();
  EXPECT_EQ(ok("get_todos", {{"projectPath", p}}), Json::array());
  Json todos = Json::parse(R"([{"id":"1","text":"t","completed":false,"created_at":5},["2","u",true,6,-1]])");
  EXPECT_EQ(ok("save_todos", {{"projectPath", p}, {"todos", todos}}), nullptr);
  EXPECT_EQ(json::compact(ok("get_todos", {{"projectPath", p}})),
            R"([{"id":"1","text":"t","completed":false,"created_at":5,"order":0},{"id":"2","text":"u","completed":true,"created_at":6,"order":-1}])");
  EXPECT_EQ(project.read(".gitignore"), ".brevora/\n");

  EXPECT_EQ(ok("load_recent_projects", Json::object()), Json::array());
  Json projects = Json::parse(R"([{"path":"/a","starred":false,"last_opened_at":"t"}])");
  EXPECT_EQ(ok("save_recent_projects", {{"projects", projects}}), nullptr);
  // The second update passes a null name and a starred flag; the final listing shows the name A
  // kept and starred set.
  EXPECT_EQ(ok("update_recent_project", {{"path", "/a"}, {"name", "A"}}), nullptr);
  EXPECT_EQ(ok("update_recent_project", {{"path", "/a"}, {"name", nullptr}, {"starred", true}}), nullptr);
  EXPECT_EQ(json::compact(ok("load_recent_projects", Json::object())),
            R"([{"path":"/a","name":"A","starred":true,"last_opened_at":"t"}])");
  EXPECT_EQ(rejected("update_recent_project", {{"path", "/b"}}), "Project not found: /b");
  // The recent-projects file lives under the fixture's home folder and opens with a version field.
  EXPECT_EQ(home.read(".brevora/recent_projects.json").substr(0, 17), "{\n  \"version\": 1,");
}

// Each bad payload is refused with a message naming the argument and the command, before any
// handler runs.
TEST_F(WorkspaceCommands, ArgumentErrorsRejectBeforeTheHandlerRuns) {
  ASSERT_TRUE(served.started());
  const std::string p = project.path();
  struct Case {
    const char* name;
    Json payload;
    std::string error;
  };
  const Case cases[] = {
      {"list_changes", Json::object(),
       "invalid args `projectPath` for command `list_changes`: command list_changes missing required key projectPath"},
      {"read_file", {{"filePath", 5}}, "invalid args `filePath` for command `read_file`: invalid type: integer `5`, expected a string"},
      {"save_todos", {{"projectPath", p}, {"todos", Json::parse(R"([{"id":"1","text":"t","completed":false}])")}},
       "invalid args `todos` for command `save_todos`: missing field `created_at`"},
      {"save_todos", {{"projectPath", p}, {"todos", Json::object()}},
       "invalid args `todos` for command `save_todos`: invalid type: map, expected a sequence"},
      {"save_recent_projects", {{"projects", Json::parse(R"([{"path":"/a","last_opened_at":"t"}])")}},
       "invalid args `projects` for command `save_recent_projects`: missing field `starred`"},
      {"update_recent_project", {{"path", "/a"}, {"starred", "yes"}},
       "invalid args `starred` for command `update_recent_project`: invalid type: string \"yes\", expected a boolean"},
  };
  for (const Case& c : cases) EXPECT_EQ(rejected(c.name, c.payload), c.error) << c.name;
  // Nothing was written by the rejected saves.
  EXPECT_EQ(project.read(".brevora/todos.json"), "");
  EXPECT_EQ(home.read(".brevora/recent_projects.json"), "");
}

}  // namespace
}  // namespace brevora
