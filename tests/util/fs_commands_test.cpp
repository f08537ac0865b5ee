// The file rules as the commands meet them: a path holding a NUL, and the
// links of a hostile project, driven through the command dispatcher.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "shell/command_table.h"
#include "shell/dispatcher.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/json.h"

namespace brevora {
namespace {

using brevora::testing::sh;
using brevora::testing::TempDir;

// An AppHandle whose emit drops every event, so commands that send events can run without a
// window.
class NullApp : public AppHandle {
 public:
  void emit(std::string_view, const Json&) override {}
};

// One command's outcome: whether it succeeded, and its parsed JSON answer, which is a JSON string
// holding the message when the command failed.
struct Reply {
  bool ok = false;
  Json value;  // the answer, or the error text
};

// Goes through the real command table and dispatcher, with the same argument checks the program
// applies. An unknown command name gives {false, "not found"}; otherwise the answer's JSON text is
// parsed into value.
Reply call(const std::string& name, const Json& payload) {
  NullApp app;
  std::optional<shell::Answer> answer =
      shell::dispatch_command(shell::command_table(), name, shell::Payload{false, payload}, app);
  if (!answer) return {false, "not found"};
  return {answer->ok, Json::parse(answer->json)};
}

// A value of the right kind for every argument of `name`, `filler` for paths.
Json ordinary_payload(const std::string& name, const std::string& filler) {
  // Gives every argument in the command's table row a value of its declared kind, so that only the
  // argument under test can trip the checks. An unknown command gives an empty object, and kinds
  // not listed get no value.
  Json payload = Json::object();
  const shell::CommandRow* row = shell::command_table().find(name);
  if (!row) return payload;
  for (const shell::ArgSpec& arg : row->args) {
    switch (arg.kind) {
      case shell::ArgKind::kText: payload[arg.key] = "x"; break;
      case shell::ArgKind::kPath: payload[arg.key] = filler; break;
      case shell::ArgKind::kBoolean: payload[arg.key] = false; break;
      case shell::ArgKind::kTextList: payload[arg.key] = Json::array({"claude"}); break;
      case shell::ArgKind::kRecordList: payload[arg.key] = Json::array(); break;
      default: break;
    }
  }
  return payload;
}

// Every file below `root` with its bytes, links as their targets.
std::string tree(const std::string& root) {
  // The first find lists each path with its link target (empty for anything that is not a link),
  // sorted so the order is stable. The second prints the bytes of every regular file. Comparing
  // two of these strings catches any file or link that was added, removed, retargeted or
  // rewritten. find -type f does not follow links, so files outside root reached through a link
  // are not read.
  return sh("cd '" + root + "' && find . -printf '%p %l\\n' | sort && find . -type f -exec cat {} + 2>/dev/null");
}

// Points HOME at a fresh TempDir for each test and puts the old value back afterwards, so per-user
// files land in the test's own folder. The member home is built before the constructor body runs,
// so its path is ready for setenv. A HOME that was unset comes back as an empty string, not as
// unset.
class Home : public ::testing::Test {
 protected:
  Home() {
    const char* old = std::getenv("HOME");
    old_home_ = old ? old : "";
    ::setenv("HOME", home.path().c_str(), 1);
  }
  ~Home() override { ::setenv("HOME", old_home_.c_str(), 1); }

  TempDir home;

 private:
  std::string old_home_;
};

using NulInPath = Home;

// Each command is given its path argument with a NUL cut into it, and must refuse the path, naming
// both the key and the command, while leaving the whole folder unchanged.
TEST_F(NulInPath, EveryCommandThatTakesAPathRefusesItAndTouchesNothing) {
  TempDir dir;
  dir.write("V/.claude/commands/openspec/proposal.md", "keep");
  dir.write("V/openspec/specs/a/spec.md", "keep");
  dir.write("F", "old");
  const std::string nul(1, '\0');
  // Cut at the NUL, this path names the existing folder V, which holds files. A command that
  // truncated the path would therefore reach real content instead of a missing folder.
  const std::string cut_folder = dir / "V" + nul + "x";
  const std::string cut_file = dir / "F" + nul + "x";
  struct Case {
    const char* command;
    const char* key;
  };
  // Every pair of command and path argument. The loop over the command table after the cases fails
  // for any kPath argument that is not listed here.
  const Case cases[] = {
      {"get_project_info", "path"},
      {"list_specs", "projectPath"},
      {"list_changes", "projectPath"},
      {"list_archived", "projectPath"},
      {"read_file", "filePath"},
      {"write_file", "filePath"},
      {"get_change_deltas", "changePath"},
      {"get_spec_traces", "specPath"},
      {"get_todos", "projectPath"},
      {"save_todos", "projectPath"},
      {"preview_archive", "projectPath"},
      {"archive_change_full", "projectPath"},
      {"unarchive_change", "projectPath"},
      {"can_unarchive", "projectPath"},
      {"delete_change", "projectPath"},
      {"delete_archived", "projectPath"},
      {"validate_change_cmd", "projectPath"},
      {"search_content", "projectPath"},
      {"init_search_db", "projectPath"},
      {"init_openspec", "projectPath"},
      {"migrate_to_opsx", "projectPath"},
      {"refresh_openspec_skills", "projectPath"},
      {"detect_legacy_openspec", "projectPath"},
      {"list_installed_agents", "projectPath"},
      {"add_agents", "projectPath"},
      {"remove_agents", "projectPath"},
      {"read_config_context", "projectPath"},
      {"write_config_context", "projectPath"},
      {"get_default_export_filename", "projectPath"},
      {"export_openspec", "projectPath"},
      {"export_openspec", "targetPath"},
      {"import_openspec", "projectPath"},
      {"import_openspec", "zipPath"},
      {"start_file_watcher", "projectPath"},
  };
  const std::string before = tree(dir.path());
  std::set<std::pair<std::string, std::string>> covered;
  for (const Case& c : cases) {
    covered.insert({c.command, c.key});
    // Every other path argument points at a missing name, so the key under test is the only one
    // carrying a NUL.
    Json payload = ordinary_payload(c.command, dir / "missing");
    const std::string key = c.key;
    // File-type keys get the cut path whose prefix is the file F, and all other keys get the cut
    // path whose prefix is the folder V.
    payload[key] = key == "filePath" || key == "zipPath" || key == "targetPath" ? cut_file : cut_folder;
    Reply reply = call(c.command, payload);
    EXPECT_FALSE(reply.ok) << c.command;
    EXPECT_EQ(reply.value, "invalid args `" + key + "` for command `" + c.command +
                               "`: Invalid path: contains a NUL character")
        << c.command;
    EXPECT_EQ(tree(dir.path()), before) << c.command;
  }
  // Any new path argument added to the table must also be added to the cases above, or this check
  // fails.
  for (const shell::CommandRow& row : shell::command_table().rows()) {
    for (const shell::ArgSpec& arg : row.args) {
      if (arg.kind == shell::ArgKind::kPath) {
        EXPECT_TRUE(covered.count({row.name, arg.key})) << row.name << " " << arg.key << " is not in the table";
      }
    }
  }
}

// A cloned project whose links lead out of it, into `outside`.
struct Hostile {
  // The members are built in declaration order, so dir exists before proj and outside are joined
  // onto its path. proj is a minimal project (config, specs, changes/archive); outside holds the
  // file and the folder the links aim at.
  TempDir dir;
  std::string proj = dir / "proj";
  std::string outside = dir / "outside";

  Hostile() {
    dir.write("outside/victim", "theirs\n");
    dir.mkdir("outside/folder");
    dir.write("proj/openspec/config.yaml", "schema: spec-driven\n");
    dir.mkdir("proj/openspec/specs");
    dir.mkdir("proj/openspec/changes/archive");
  }
  // Creates the parent folders inside the project, then the link. The target may be absolute or
  // relative to the link's own folder.
  void link(const std::string& target, const std::string& at) const {
    dir.mkdir("proj/" + fs::parent(at));
    sh("ln -s '" + target + "' '" + proj + "/" + at + "'");
  }
  // Takes the payload by value and returns the copy with projectPath set, so the tables' payloads
  // stay unchanged.
  Json with_project(Json payload) const {
    payload["projectPath"] = proj;
    return payload;
  }
};

// A delta holding one ADDED requirement, so that archiving has a main spec to write.
const char* kDelta = "## ADDED Requirements\n### Requirement: New\nThe system SHALL work.\n";

// Each attack turns one file or folder that a command writes into a link to outside. The command
// must fail with the link's full path and its own prefix, and outside must be byte for byte
// unchanged.
TEST(HostileProject, WritesNeverFollowALinkOutOfTheProject) {
  struct Attack {
    const char* what;
    std::function<void(const Hostile&)> arrange;
    const char* command;
    Json payload;
    std::string link;  // relative to the project; the refusal names it
    // Left empty for commands whose refusal is the bare link message.
    std::string prefix = "";
  };
  const Attack attacks[] = {
      {"memo list linked out", [](const Hostile& h) { h.link(h.outside + "/victim", ".brevora/todos.json"); },
       "save_todos", {{"todos", Json::array()}}, ".brevora/todos.json"},
      {"ignore file linked out", [](const Hostile& h) { h.link(h.outside + "/victim", ".gitignore"); }, "save_todos",
       {{"todos", Json::array()}}, ".gitignore"},
      {"data folder linked out", [](const Hostile& h) { h.link(h.outside + "/folder", ".brevora"); }, "save_todos",
       {{"todos", Json::array()}}, ".brevora"},
      {"main spec linked out",
       [](const Hostile& h) {
         // The main spec for "a" is the link, and the delta under change c gives archiving
         // something to merge into it.
         h.link(h.outside + "/victim", "openspec/specs/a/spec.md");
         h.dir.write("proj/openspec/changes/c/specs/a/spec.md", kDelta);
       },
       "archive_change_full",
       {{"changeId", "c"}, {"skipSpecs", false}, {"markTasksComplete", false}},
       "openspec/specs/a/spec.md",
       "Failed to write spec for a: "},
      {"task list linked out",
       [](const Hostile& h) {
         // The outside task list has an unticked task, so markTasksComplete has a line to rewrite.
         h.dir.write("outside/tasks.md", "- [ ] one\n");
         h.link(h.outside + "/tasks.md", "openspec/changes/c/tasks.md");
       },
       "archive_change_full",
       {{"changeId", "c"}, {"skipSpecs", true}, {"markTasksComplete", true}},
       "openspec/changes/c/tasks.md",
       "Failed to write tasks.md: "},
      {"config linked out",
       [](const Hostile& h) {
         // The real config is removed first, so the link can take its name.
         sh("rm '" + h.proj + "/openspec/config.yaml'");
         h.dir.write("outside/config.yaml", "schema: spec-driven\n");
         h.link(h.outside + "/config.yaml", "openspec/config.yaml");
       },
       "write_config_context", {{"context", "Ours."}}, "openspec/config.yaml"},
      {"tool folder linked out", [](const Hostile& h) { h.link(h.outside + "/folder", ".claude"); }, "add_agents",
       {{"agents", Json::array({"claude"})}}, ".claude"},
      {"skills through a linked tool folder", [](const Hostile& h) { h.link(h.outside + "/folder", ".claude"); },
       "migrate_to_opsx", {{"tools", Json::array({"claude"})}}, ".claude"},
      {"instruction file linked out", [](const Hostile& h) { h.link(h.outside + "/victim", "CLAUDE.md"); },
       "add_agents", {{"agents", Json::array({"claude"})}}, "CLAUDE.md"},
  };
  for (const Attack& a : attacks) {
    Hostile h;
    a.arrange(h);
    const std::string before = tree(h.outside);
    Reply reply = call(a.command, h.with_project(a.payload));
    EXPECT_FALSE(reply.ok) << a.what;
    EXPECT_EQ(reply.value, a.prefix + h.proj + "/" + a.link + " is a link that leads outside the project") << a.what;
    EXPECT_EQ(tree(h.outside), before) << a.what;
  }
}

// A folder named "openspec" below the project's openspec/ could be another
// project's, so a write there stays inside both projects.
TEST(HostileProject, AWriteStaysInsideEveryProjectItsPathCouldBelongTo) {
  // Each of these 7 folders is paired with each of the 4 names, giving 28 runs, each with a fresh
  // Hostile. The name becomes a link to outside/folder, and a write below it must be refused
  // without touching outside.
  const char* folders[] = {"openspec",       "openspec/changes",         "openspec/changes/c",
                           "openspec/changes/c/specs", "openspec/changes/archive", "openspec/specs",
                           "openspec/specs/a"};
  const char* names[] = {"openspec", ".brevora", "archive", "specs"};
  for (const std::string folder : folders) {
    for (const std::string name : names) {
      Hostile h;
      h.dir.mkdir("proj/openspec/changes/c/specs");
      h.dir.mkdir("proj/openspec/specs/a");
      const std::string at = folder + "/" + name;
      // Removes any real folder already at that name, such as the existing openspec/specs when
      // folder is "openspec" and name is "specs", so the link can be made in its place.
      sh("rm -rf '" + h.proj + "/" + at + "'");
      h.link(h.outside + "/folder", at);
      const std::string before = tree(h.outside);
      Reply reply = call("write_file", {{"filePath", h.proj + "/" + at + "/tasks.md"}, {"content", "PWNED"}});
      EXPECT_FALSE(reply.ok) << at;
      EXPECT_EQ(reply.value, h.proj + "/" + at + " is a link that leads outside the project") << at;
      EXPECT_EQ(tree(h.outside), before) << at;
    }
  }
}

// Case one: openspec/ itself links to a folder outside proj, and the write through it is allowed.
// Case two: a nested project sits at proj/openspec/inner, and its tasks.md links to proj/notes.md,
// which is inside proj but outside inner, so the write is refused. Case three: the link stays
// inside inner and is followed.
TEST(HostileProject, ALinkedOpenspecFolderAndAProjectInsideAFolderNamedOpenspecKeepTheirScopes) {
  struct Case {
    const char* what;
    std::function<void(const Hostile&)> arrange;
    std::string file;     // written, relative to the test's folder
    std::string refused;  // the link the refusal names; empty when the write goes through
    std::string reached;  // where the content is written, or the refused link's target
  };
  const Case cases[] = {
      {"openspec/ linked to a shared folder",
       [](const Hostile& h) {
         h.dir.mkdir("shared/changes/c");
         sh("rm -rf '" + h.proj + "/openspec'");
         h.link(h.dir / "shared", "openspec");
       },
       "proj/openspec/changes/c/tasks.md", "", "shared/changes/c/tasks.md"},
      {"a project inside a folder named openspec, its task list linked out of it",
       [](const Hostile& h) {
         h.dir.write("proj/notes.md", "mine");
         h.link(h.proj + "/notes.md", "openspec/inner/openspec/changes/c/tasks.md");
       },
       "proj/openspec/inner/openspec/changes/c/tasks.md", "proj/openspec/inner/openspec/changes/c/tasks.md",
       "proj/notes.md"},
      {"a project inside a folder named openspec, a link that stays inside it",
       [](const Hostile& h) {
         h.dir.write("proj/openspec/inner/notes/tasks.md", "- [ ] one\n");
         h.link("../../../notes/tasks.md", "openspec/inner/openspec/changes/c/tasks.md");
       },
       "proj/openspec/inner/openspec/changes/c/tasks.md", "", "proj/openspec/inner/notes/tasks.md"},
  };
  for (const Case& c : cases) {
    Hostile h;
    c.arrange(h);
    const std::string before = tree(h.outside);
    // The file path is absolute and no projectPath is given, so the project is found from the
    // file's path alone.
    Reply reply = call("write_file", {{"filePath", h.dir / c.file}, {"content", "- [x] one\n"}});
    EXPECT_EQ(tree(h.outside), before) << c.what;
    if (!c.refused.empty()) {
      EXPECT_FALSE(reply.ok) << c.what;
      EXPECT_EQ(reply.value, h.dir / c.refused + " is a link that leads outside the project") << c.what;
      // After a refusal, the link's target still holds its original text.
      EXPECT_EQ(h.dir.read(c.reached), "mine") << c.what;
      continue;
    }
    ASSERT_TRUE(reply.ok) << c.what << ": " << reply.value.dump();
    EXPECT_EQ(h.dir.read(c.reached), "- [x] one\n") << c.what;
  }
}

// With .brevora linked outside, list_changes still lists the one change but writes nothing through
// the link. The project is a git repository with a single empty commit.
TEST(HostileProject, ListingsWriteNoMarkerThroughALinkedDataFolder) {
  Hostile h;
  sh("cd '" + h.proj + "' && git init -q && git -c user.name=t -c user.email=t@t commit -q --allow-empty -m init");
  h.dir.write("proj/openspec/changes/c/proposal.md", "# c\n");
  h.link(h.outside + "/folder", ".brevora");
  Reply reply = call("list_changes", h.with_project(Json::object()));
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  EXPECT_EQ(reply.value.size(), 1u);
  // ls -A also lists hidden names, so "" means the folder is completely empty.
  EXPECT_EQ(sh("ls -A '" + h.outside + "/folder'"), "");
}

// Links that stay inside the project are followed, and they stay links: the commands write to
// their targets instead of replacing them.
TEST(HostileProject, LinksThatStayInsideAreFollowed) {
  Hostile h;
  h.dir.write("proj/notes/todos.json", "{\"todos\": []}");
  h.link("../notes/todos.json", ".brevora/todos.json");
  h.dir.write("proj/shared/CLAUDE.md", "Mine.\n");
  h.link("shared/CLAUDE.md", "CLAUDE.md");
  // A dangling instruction file counts as there: nothing is written through it.
  h.link("shared/AGENTS-target.md", "AGENTS.md");
  ASSERT_TRUE(call("save_todos", h.with_project({{"todos", Json::array()}})).ok);
  EXPECT_TRUE(fs::is_symlink(h.proj + "/.brevora/todos.json"));
  // The memo list is written back as JSON indented by two spaces, with no final line feed.
  EXPECT_EQ(h.dir.read("proj/notes/todos.json"), "{\n  \"todos\": []\n}");
  ASSERT_TRUE(call("add_agents", h.with_project({{"agents", Json::array({"claude", "codex"})}})).ok);
  EXPECT_TRUE(fs::is_symlink(h.proj + "/CLAUDE.md"));
  EXPECT_NE(h.dir.read("proj/shared/CLAUDE.md").find("Mine."), std::string::npos);
  EXPECT_NE(h.dir.read("proj/shared/CLAUDE.md").find("OPENSPEC:START"), std::string::npos);
  // The dangling AGENTS.md was left as it was, so its target was never created.
  EXPECT_FALSE(fs::lexists(h.proj + "/shared/AGENTS-target.md"));
}

// Each of the three forms is applied to each of the seven cases, giving 21 runs. 67108865 bytes is
// one byte over 64 MiB (67108864).
TEST(HostileProject, DevicesAndHugeFilesAreRefusedOrSkipped) {
  struct Case {
    const char* what;
    const char* file;  // made a link to /dev/zero, then a FIFO, then a sparse 64 MiB + 1 file
    const char* command;
    Json payload;
    // The answer: a rejection naming the file, or (when empty) an answer
    // that skips it.
    std::string prefix;
    bool rejected = true;
  };
  // Only the task list in list_changes is skipped rather than rejected; the change is still
  // listed, with 0 tasks.
  const Case cases[] = {
      {"task list", "openspec/changes/c/tasks.md", "list_changes", Json::object(), "", false},
      {"main spec traces", "openspec/specs/a/spec.md", "get_spec_traces", Json::object(), ""},
      {"delta spec", "openspec/changes/c/specs/a/spec.md", "get_change_deltas", Json::object(), ""},
      {"delta spec in a preview", "openspec/changes/c/specs/a/spec.md", "preview_archive", {{"changeId", "c"}},
       "Failed to read delta spec: "},
      {"config", "openspec/config.yaml", "read_config_context", Json::object(), ""},
      {"memo list", ".brevora/todos.json", "get_todos", Json::object(), ""},
      {"a file the views read", "openspec/changes/c/proposal.md", "read_file", Json::object(), ""},
  };
  struct Form {
    const char* name;
    std::function<std::string(const std::string&)> make;  // gives the error's tail
  };
  const Form forms[] = {
      {"device",
       [](const std::string& at) {
         sh("ln -s /dev/zero '" + at + "'");
         return std::string(" is not a regular file");
       }},
      {"fifo",
       [](const std::string& at) {
         sh("mkfifo '" + at + "'");
         return std::string(" is not a regular file");
       }},
      {"huge",
       [](const std::string& at) {
         // truncate makes a sparse file, so the size is reached without writing 64 MiB of data.
         sh("truncate -s 67108865 '" + at + "'");
         return std::string(" is too large (67108865 bytes; the limit is 64 MiB)");
       }},
  };
  for (const Form& form : forms) {
    for (const Case& c : cases) {
      Hostile h;
      h.dir.write("proj/openspec/changes/c/proposal.md", "# c\n");
      h.dir.mkdir("proj/openspec/specs/a");
      h.dir.mkdir("proj/openspec/changes/c/specs/a");
      h.dir.mkdir("proj/.brevora");
      // rm -f clears whatever is at the case's path, such as the proposal.md written above, so the
      // form can put its special file there.
      sh("rm -f '" + h.proj + "/" + c.file + "'");
      const std::string at = h.proj + "/" + c.file;
      const std::string tail = form.make(at);
      Json payload = h.with_project(c.payload);
      // The payload carries every path key these commands take, so one payload shape serves all
      // the cases.
      payload["specPath"] = h.proj + "/openspec/specs/a";
      payload["changePath"] = h.proj + "/openspec/changes/c";
      payload["filePath"] = at;
      Reply reply = call(c.command, payload);
      if (!c.rejected) {
        ASSERT_TRUE(reply.ok) << form.name << " " << c.what << ": " << reply.value.dump();
        // A skipped task list counts as zero tasks.
        EXPECT_EQ(reply.value[0]["tasks_total"], 0) << form.name << " " << c.what;
        continue;
      }
      EXPECT_FALSE(reply.ok) << form.name << " " << c.what;
      EXPECT_EQ(reply.value, c.prefix + at + tail) << form.name << " " << c.what;
    }
  }
}

// A reader that opened a file before a command rewrote it still reads the
// old text whole: the command replaced the file, it never truncated it.
TEST(HostileProject, RewritesReplaceFilesWhole) {
  // Each file is written with old text and opened for reading before the command runs. Afterwards,
  // the path must show new text while the held descriptor still reads the old text whole, and no
  // name ending in ".tmp" may be left beside the file.
  struct Case {
    const char* what;
    std::vector<std::string> files;  // each written with "old <name>" text first
    const char* command;
    Json payload;
  };
  const Case cases[] = {
      {"archive: main spec and task list",
       {"openspec/specs/a/spec.md", "openspec/changes/c/tasks.md"},
       "archive_change_full",
       {{"changeId", "c"}, {"skipSpecs", false}, {"markTasksComplete", true}}},
      {"tool files", {"CLAUDE.md", ".claude/commands/openspec/proposal.md"}, "add_agents",
       {{"agents", Json::array({"claude"})}}},
      {"skill file", {".claude/skills/openspec-explore/SKILL.md"}, "refresh_openspec_skills",
       {{"tools", Json::array({"claude"})}}},
      {"config", {"openspec/config.yaml"}, "write_config_context", {{"context", "Ours."}}},
      {"ignore file and memo list", {".gitignore", ".brevora/todos.json"}, "save_todos", {{"todos", Json::array()}}},
  };
  for (const Case& c : cases) {
    Hostile h;
    h.dir.write("proj/openspec/changes/c/specs/a/spec.md", kDelta);
    std::vector<int> held;
    std::vector<std::string> olds;
    for (const std::string& file : c.files) {
      // These old texts are ones the commands can parse: a task list with an unticked task, an
      // empty memo list, and a config that names its schema.
      std::string old = file == "openspec/changes/c/tasks.md" ? "- [ ] old task\n"
                        : file == ".brevora/todos.json"       ? "{\"todos\": []}"
                        : file == "openspec/config.yaml"      ? "schema: spec-driven\n# old\n"
                                                              : "old " + file + "\n";
      h.dir.write("proj/" + file, old);
      olds.push_back(old);
      // The open descriptor keeps the old file. A file that was truncated in place would show the
      // new text through it as well.
      held.push_back(::open((h.proj + "/" + file).c_str(), O_RDONLY));
    }
    Reply reply = call(c.command, h.with_project(c.payload));
    ASSERT_TRUE(reply.ok) << c.what << ": " << reply.value.dump();
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      std::string now = h.dir.read("proj/" + c.files[i]);
      // Reads up to 4096 bytes, which is more than any old text here; a failed read counts as "".
      std::string seen(4096, '\0');
      ssize_t n = ::read(held[i], seen.data(), seen.size());
      ::close(held[i]);
      seen.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
      EXPECT_NE(now, olds[i]) << c.what << ": " << c.files[i] << " was not rewritten";
      EXPECT_EQ(seen, olds[i]) << c.what << ": " << c.files[i] << " was rewritten in place";
      // grep -c counts the leftover names ending in .tmp. grep exits 1 when that count is 0, so
      // "|| true" keeps sh from failing the test.
      EXPECT_EQ(sh("ls -A '" + fs::parent(h.proj + "/" + c.files[i]) + "' | grep -c '\\.tmp$' || true"), "0\n");
    }
  }
}

using PerUserFiles = Home;

// Per-user files under HOME (preferences, the Codex prompts folder, the installed command) are
// followed through links that lead anywhere, unlike files inside a project.
TEST_F(PerUserFiles, FollowTheirLinksWhereverTheyLead) {
  TempDir elsewhere;
  elsewhere.write("prefs.json", "{\"last_backup_path\": null}");
  elsewhere.mkdir("prompts");
  elsewhere.mkdir("bin");
  home.mkdir(".brevora");
  home.mkdir(".codex");
  home.mkdir(".local/bin");
  sh("ln -s '" + (elsewhere / "prefs.json") + "' '" + (home / ".brevora/preferences.json") + "'");
  sh("ln -s '" + (elsewhere / "prompts") + "' '" + (home / ".codex/prompts") + "'");
  // bin/brevora does not exist yet, so this link dangles until install_cli_command writes through
  // it.
  sh("ln -s '" + (elsewhere / "bin/brevora") + "' '" + (home / ".local/bin/brevora") + "'");
  TempDir project;
  project.mkdir("openspec");

  ASSERT_TRUE(call("set_preference", {{"key", "last_backup_path"}, {"value", "/b"}}).ok);
  EXPECT_TRUE(fs::is_symlink(home / ".brevora/preferences.json"));
  // The preference is written to the link's target as indented JSON, and the link itself stays in
  // place.
  EXPECT_EQ(elsewhere.read("prefs.json"), "{\n  \"last_backup_path\": \"/b\"\n}");

  ASSERT_TRUE(call("add_agents", {{"projectPath", project.path()}, {"agents", Json::array({"codex"})}}).ok);
  EXPECT_TRUE(fs::is_file(elsewhere / "prompts/openspec-proposal.md"));

  Reply installed = call("install_cli_command", Json::object());
  ASSERT_TRUE(installed.ok) << installed.value.dump();
  EXPECT_TRUE(fs::is_symlink(home / ".local/bin/brevora"));
  // The installed command is a bash script, written at the link's target.
  EXPECT_NE(elsewhere.read("bin/brevora").find("#!/bin/bash"), std::string::npos);
}

}  // namespace
}  // namespace brevora
