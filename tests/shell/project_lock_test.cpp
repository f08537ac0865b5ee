// The project lock: every command that changes a project holds it from
// before its first change to its end, so commands of two processes on one
// project never interleave. The commands run in shell_command_probe
// processes (each with a HOME of its own, as two Brevora instances would),
// which can stop themselves in the middle of a command while holding it, and
// in two `brevora --serve` processes.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "agents/tool_management.h"
#include "backup/backup.h"
#include "backup/zip/zip_reader.h"
#include "changes/archive.h"
#include "changes/project_tree.h"
#include "shell/command_table.h"
#include "shell/dispatcher.h"
#include "shell/project_lock.h"
#include "support/as_nobody.h"
#include "support/fixtures.h"
#include "support/served_binary.h"
#include "support/temp_dir.h"
#include "util/data_folder.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/process.h"
#include "util/tree_copy.h"
#include "util/tree_removal.h"
#include "util/write_scope.h"
#include "workspace/listings.h"
#include "util/project.h"

extern char** environ;

namespace brevora::shell {
namespace {

using brevora::testing::TempDir;
using Tree = std::map<std::string, std::string>;

std::string spec(const std::string& name, const std::string& body) {
  return "# " + name + " Specification\n\n## Purpose\n" + name + ".\n\n## Requirements\n\n" + body;
}

// A project with main specs, an archived change (made by a real archive, so
// its snapshot lists the specs it created and keeps the one it changed), an
// active change with delta specs, Cursor's tool files, a config.yaml, and a
// zip of its openspec/ folder beside it.
struct Base {
  TempDir dir;
  std::string project = dir / "project";
  std::string zip = dir / "openspec.zip";
  std::string archived_id;

  explicit Base(int created_specs = 20) {
    auto write = [&](const std::string& relative, const std::string& content) { dir.write("project/" + relative, content); };
    write("openspec/config.yaml", "schema: spec-driven\n");
    write("openspec/specs/keep/spec.md", spec("keep", "### Requirement: Keep\nk\n"));
    write("openspec/changes/grow/proposal.md", "# Grow\n");
    write("openspec/changes/grow/tasks.md", "- [x] one\n");
    write("openspec/changes/grow/specs/keep/spec.md",
          "## MODIFIED Requirements\n### Requirement: Keep\nkept and grown\n");
    for (int i = 0; i < created_specs; ++i) {
      std::string cap = "made" + std::to_string(i);
      write("openspec/changes/grow/specs/" + cap + "/spec.md", "## ADDED Requirements\n### Requirement: M\nm\n");
    }
    write("openspec/changes/next/proposal.md", "# Next\n");
    write("openspec/changes/next/tasks.md", "- [ ] two\n");
    write("openspec/changes/next/specs/keep/spec.md", "## ADDED Requirements\n### Requirement: Also\na\n");
    write("openspec/changes/next/specs/later/spec.md", "## ADDED Requirements\n### Requirement: L\nl\n");
    auto archived = changes::archive_change_full(Project::open(project), "grow", false, false);
    EXPECT_TRUE(archived) << archived.error();
    for (const fs::DirEntry& e : fs::list_dir(project + "/openspec/changes/archive").value_or(fs::DirListing{})) {
      archived_id = e.name;
    }
    EXPECT_FALSE(archived_id.empty());
    EXPECT_TRUE(agents::add_agents(Project::open(project), {"cursor"}));
    EXPECT_TRUE(backup::export_openspec(Project::open(project), zip));
  }

  // A fresh copy of the project.
  std::string copy(const TempDir& into, const std::string& name) const {
    std::string target = into / name;
    EXPECT_TRUE(fs::copy_dir_recursive(project, target));
    return target;
  }
};

// One command of the probe: its name and its payload less the project's path.
struct Command {
  std::string name;
  Json payload;
};

std::string payload_for(const Command& command, const std::string& project) {
  Json payload = command.payload;
  if (command.name == "write_file") {
    payload["filePath"] = project + payload["filePath"].get<std::string>();
  } else if (command.name == "get_change_deltas") {
    payload["changePath"] = project + payload["changePath"].get<std::string>();
  } else {
    payload["projectPath"] = project;
  }
  return json::compact(payload);
}

struct Ran {
  std::string answer;      // "ok <json>" or "error <json text>"
  long before_lock = -2;   // changes made before the lock was held (-1: never held)
  long changes = -1;
  long opens = -1;         // opens of any kind
  long watched_opens = -1; // opens that reached the folder the probe watched
  long resolved = -1;      // the open by which it had resolved its project, 0 for none
};

Ran parse(const std::string& out, const std::string& err) {
  Ran ran;
  ran.answer = out;
  std::sscanf(err.c_str(), "%ld %ld %ld %ld %ld", &ran.before_lock, &ran.changes, &ran.opens, &ran.watched_opens,
              &ran.resolved);
  return ran;
}

std::string probe_program() { return brevora::testing::built_program("tests/shell/shell_command_probe"); }

// `stop_where` as the probe takes it ("open:<suffix>", "close:<suffix>"), or "".
std::vector<std::string> probe_argv(const Command& command, const std::string& project, long stop_at,
                                    int flock_errno, const std::string& stop_where = "") {
  std::vector<std::string> argv{probe_program(), command.name, payload_for(command, project),
                                std::to_string(stop_at), std::to_string(flock_errno)};
  if (!stop_where.empty()) argv.push_back(stop_where);
  return argv;
}

// Runs a command to its end in a process of its own with `home` as HOME.
Ran run(const Command& command, const std::string& project, const std::string& home, int flock_errno = 0) {
  process::Options options;
  options.env["HOME"] = home;
  options.time_limit = std::chrono::seconds(60);
  auto ran = process::run(probe_argv(command, project, 0, flock_errno), options);
  EXPECT_TRUE(ran && ran->success()) << (ran ? ran->err : ran.error());
  if (!ran) return {};
  return parse(ran->out, ran->err);
}

// A probe started without waiting for it, its output in files.
class Started {
 public:
  Started(const TempDir& dir, const std::string& tag, const Command& command, const std::string& project,
          const std::string& home, long stop_at, const std::string& stop_where = "")
      : out_(dir / (tag + ".out")), err_(dir / (tag + ".err")) {
    std::vector<std::string> args = probe_argv(command, project, stop_at, 0, stop_where);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_texts{"HOME=" + home};
    for (char** e = environ; *e; ++e) {
      if (std::string_view(*e).starts_with("HOME=")) continue;
      env_texts.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (std::string& e : env_texts) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }

  ~Started() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::kill(pid_, SIGCONT);
      int status;
      ::waitpid(pid_, &status, 0);
    }
  }

  // Waits until the probe has stopped itself; false when it ended instead.
  bool stopped() {
    int status = 0;
    if (::waitpid(pid_, &status, WUNTRACED) != pid_) return false;
    if (WIFSTOPPED(status)) return true;
    pid_ = -1;
    return false;
  }

  // Lets a stopped probe go on, waits for its end and gives what it did.
  Ran finish(bool resume) {
    if (resume) ::kill(pid_, SIGCONT);
    int status = 0;
    while (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_) {
      if (!WIFSTOPPED(status)) pid_ = -1;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    return parse(fs::read_text(out_).value_or(""), fs::read_text(err_).value_or(""));
  }

 private:
  std::string out_;
  std::string err_;
  pid_t pid_ = -1;
};

Tree state(const std::string& project) { return changes::testing::tree(project); }

std::string busy_answer() { return std::string("error ") + json::compact(Json(kProjectBusy)); }

Command archive_next() {
  return {"archive_change_full", {{"changeId", "next"}, {"skipSpecs", false}, {"markTasksComplete", true}}};
}

TEST(ProjectLock, EachChangingCommandLocksBeforeItsFirstChange) {
  Base base;
  const Json todo = Json::array({Json{{"id", "1"}, {"text", "memo"}, {"completed", false}, {"created_at", 1}, {"order", 0}}});
  struct Row {
    Command command;
    bool without_openspec = false;
  };
  const std::vector<Row> rows = {
      {archive_next()},
      {{"unarchive_change", {{"archivedId", base.archived_id}}}},
      {{"delete_change", {{"changeId", "next"}}}},
      {{"delete_archived", {{"archivedId", base.archived_id}}}},
      {{"import_openspec", {{"zipPath", base.zip}}}},
      {{"export_openspec", {{"targetPath", base.dir / "exported.zip"}}}},
      {{"write_file", {{"filePath", "/openspec/changes/next/tasks.md"}, {"content", "- [x] two\n"}}}},
      {{"save_todos", {{"todos", todo}}}},
      {{"init_openspec", {{"tools", {"claude"}}}}, true},
      {{"migrate_to_opsx", {{"tools", {"claude"}}}}},
      {{"refresh_openspec_skills", {{"tools", {"claude"}}}}},
      {{"add_agents", {{"agents", {"claude"}}}}},
      {{"remove_agents", {{"agents", {"cursor"}}}}},
      {{"write_config_context", {{"context", "Plain C++."}}}},
  };
  TempDir work;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.command.name);
    std::string project = base.copy(work, "p" + std::to_string(i));
    if (row.without_openspec) {
      ASSERT_TRUE(fs::remove_dir_all(fs::WriteScope::anywhere(), project + "/openspec"));
    }
    Ran ran = run(row.command, project, work / "home");
    EXPECT_TRUE(ran.answer.starts_with("ok")) << ran.answer;
    EXPECT_EQ(ran.before_lock, 0);
    EXPECT_GT(ran.changes, 0);
  }
}

// Points `link` at `target` in one rename, as a user re-pointing it would.
void point_link(const std::string& link, const std::string& target) {
  const std::string next = link + ".next";
  ASSERT_EQ(::symlink(target.c_str(), next.c_str()), 0);
  ASSERT_EQ(::rename(next.c_str(), link.c_str()), 0);
}

// How the folder a command began in is taken from under it mid-command.
enum class Taken {
  kLinkRepointed,  // the project path is a link, pointed at another copy
  kFolderSwapped,  // the project folder moved aside and another copy put in its place
};

// The ids a listing answers, sorted: its paths name the link, which differs
// from run to run, and its times the copy's.
std::string listed_ids(const std::string& answer) {
  std::vector<std::string> ids;
  Json listed = Json::parse(answer.substr(answer.find(' ') + 1), nullptr, false);
  if (!listed.is_array()) return answer;
  for (const Json& change : listed) ids.push_back(change.value("id", ""));
  std::sort(ids.begin(), ids.end());
  std::string key;
  for (const std::string& id : ids) key += id + " ";
  return key;
}

// Makes a copy of the project answer every reading command otherwise than
// the first copy does.
void make_other_answers(const std::string& copy) {
  EXPECT_TRUE(fs::create_dir_all(copy + "/openspec/specs/elsewhere"));
  EXPECT_TRUE(fs::create_dir_all(copy + "/openspec/changes/archive/2025-01-01-elsewhere"));
  EXPECT_TRUE(fs::write_atomic(copy + "/openspec/changes/next/specs/keep/spec.md",
                               "## ADDED Requirements\n### Requirement: Other\no\n### Requirement: More\nm\n"));
  EXPECT_TRUE(fs::create_dir_all(copy + "/openspec/changes/next/specs/broken"));
  EXPECT_TRUE(fs::write_atomic(copy + "/openspec/changes/next/specs/broken/spec.md", "no operations\n"));
  EXPECT_TRUE(fs::write_atomic(data_folder::path(copy) + "/todos.json",
                               R"({"todos":[{"id":"9","text":"other","completed":false,"created_at":1,"order":0}]})"));
  EXPECT_TRUE(fs::create_dir_all(copy + "/.claude/skills/openspec-apply"));
  EXPECT_TRUE(agents::add_agents(Project::open(copy), {"windsurf"}));
}

// The capabilities and texts of the delta specs answered: their paths name
// the link, which differs from run to run.
std::string deltas_read(const std::string& answer) {
  Json deltas = Json::parse(answer.substr(answer.find(' ') + 1), nullptr, false);
  if (!deltas.is_array()) return answer;
  std::string key;
  for (const Json& delta : deltas) key += delta.value("capability", "") + ":" + delta.value("content", "") + " ";
  return key;
}

// A repository whose commit is the same wherever and whenever it is made.
void init_dated_repo(const std::string& project) {
  changes::testing::git(project,
                        "init -q -b main . && git add -A && GIT_AUTHOR_DATE=2026-01-01T00:00:00Z "
                        "GIT_COMMITTER_DATE=2026-01-01T00:00:00Z git commit -q -m init");
}

// The project taken from under every command that reads and writes it, and
// every command that reads it in more than one step, just before the
// command's N-th open for several N: the command reads and writes only the
// folder it began in (and locked), which ends as the command alone leaves
// it, and the other copy is neither read nor changed.
void reads_and_writes_only_the_folder_it_began_in(Taken taken) {
  Base base(3);
  const Json todo = Json::array({Json{{"id", "1"}, {"text", "memo"}, {"completed", false}, {"created_at", 1}, {"order", 0}}});
  struct Row {
    Command command;
    bool without_openspec = false;
    bool reads_only = false;
    // Readies a copy; `other` for the copy that takes the first one's place.
    std::function<void(const std::string& copy, bool other)> prepare = {};
    // What must be the same in the answers of two runs.
    std::function<std::string(const std::string& answer)> key = {};
  };
  auto other_answers = [](const std::string& copy, bool other) {
    if (other) {
      make_other_answers(copy);
    } else {
      EXPECT_TRUE(fs::write_atomic(data_folder::path(copy) + "/todos.json", R"({"todos":[]})"));
    }
  };
  const std::vector<Row> rows = {
      {{"add_agents", {{"agents", {"claude", "windsurf", "cursor"}}}}},
      {{"remove_agents", {{"agents", {"cursor"}}}}},
      {{"init_openspec", {{"tools", {"claude", "cursor"}}}}, true},
      {{"migrate_to_opsx", {{"tools", {"claude"}}}}},
      {{"refresh_openspec_skills", {{"tools", {"claude"}}}}},
      {{"write_config_context", {{"context", "Plain C++."}}}},
      {{"save_todos", {{"todos", todo}}}},
      {{"import_openspec", {{"zipPath", base.zip}}}},
      {{"export_openspec", {{"targetPath", base.dir / "exported.zip"}}}},
      {archive_next()},
      {{"unarchive_change", {{"archivedId", base.archived_id}}}},
      {{"delete_change", {{"changeId", "next"}}}},
      {{"delete_archived", {{"archivedId", base.archived_id}}}},
      {{"write_file", {{"filePath", "/openspec/changes/next/tasks.md"}, {"content", "- [x] two\n"}}}},
      {{"read_config_context", Json::object()},
       false,
       false,
       [](const std::string& copy, bool other) {
         EXPECT_TRUE(fs::write_atomic(copy + "/openspec/project.md", other ? "The other's.\n" : "The first's.\n"));
       }},
      {{"list_changes", Json::object()},
       false,
       false,
       [](const std::string& copy, bool other) {
         if (other) {
           EXPECT_TRUE(fs::create_dir_all(copy + "/openspec/changes/elsewhere"));
         }
         init_dated_repo(copy);
       },
       listed_ids},
      {{"list_specs", Json::object()}, false, true, other_answers, listed_ids},
      {{"list_archived", Json::object()}, false, true, other_answers, listed_ids},
      {{"get_todos", Json::object()}, false, true, other_answers},
      {{"preview_archive", {{"changeId", "next"}}}, false, true, other_answers},
      {{"validate_change_cmd", {{"changeId", "next"}}}, false, true, other_answers},
      {{"can_unarchive", {{"archivedId", base.archived_id}}}, false, true, [](const std::string& copy, bool other) {
         if (other) {
           EXPECT_TRUE(fs::remove_dir_all(fs::WriteScope::anywhere(), copy + "/openspec/changes/archive"));
         }
       }},
      {{"list_installed_agents", Json::object()}, false, true, other_answers},
      {{"get_change_deltas", {{"changePath", "/openspec/changes/next"}}}, false, true, other_answers, deltas_read},
      {{"detect_legacy_openspec", Json::object()}, false, true, other_answers},
  };
  TempDir work;
  const std::string home = work / "home";
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command.name);
    auto key = [&](const std::string& answer) { return row.key ? row.key(answer) : answer; };
    // Two copies of the project side by side, and the link to the first;
    // `watched` is where the other copy is once it has taken the first's place.
    auto fresh = [&](std::string& first, std::string& other, std::string& link, std::string& watched) {
      const std::string tag = std::to_string(n++);
      first = base.copy(work, "first" + tag);
      other = base.copy(work, "other" + tag);
      if (row.without_openspec) {
        ASSERT_TRUE(fs::remove_dir_all(fs::WriteScope::anywhere(), first + "/openspec"));
        ASSERT_TRUE(fs::remove_dir_all(fs::WriteScope::anywhere(), other + "/openspec"));
      }
      if (row.prepare) {
        row.prepare(first, false);
        row.prepare(other, true);
      }
      first = fs::canonical(first).value_or(first);
      other = fs::canonical(other).value_or(other);
      link = work / ("link" + tag);
      ASSERT_EQ(::symlink(first.c_str(), link.c_str()), 0);
      watched = taken == Taken::kLinkRepointed ? other : first;
    };
    std::string first, other, link, watched;
    fresh(first, other, link, watched);
    process::Options options;
    options.env["HOME"] = home;
    options.time_limit = std::chrono::seconds(60);
    auto alone_run = process::run(probe_argv(row.command, link, 0, 0, "nth-open:0:" + other), options);
    ASSERT_TRUE(alone_run && alone_run->success()) << (alone_run ? alone_run->err : alone_run.error());
    const Ran alone = parse(alone_run->out, alone_run->err);
    ASSERT_TRUE(alone.answer.starts_with("ok")) << alone.answer;
    if (row.reads_only) {
      // The other copy answers otherwise: reading it would show.
      auto other_run = process::run(probe_argv(row.command, other, 0, 0), options);
      ASSERT_TRUE(other_run && other_run->success());
      ASSERT_NE(key(parse(other_run->out, other_run->err).answer), key(alone.answer));
    } else {
      ASSERT_GT(alone.changes, 0);
    }
    const Tree whole = state(first);

    // From the open after the one that resolved the project on (a command
    // that resolves nothing, from its second), to the last of a second run
    // alone (the first may set up HOME).
    fresh(first, other, link, watched);
    auto again = process::run(probe_argv(row.command, link, 0, 0, "nth-open:0:" + other), options);
    ASSERT_TRUE(again && again->success());
    const long total = std::min(alone.opens, parse(again->out, again->err).opens);
    const long from = std::max(alone.resolved, 1L) + 1;
    ASSERT_GE(total, from);
    const long span = total - from;
    const std::set<long> stops{from, from + 1, from + span / 4, from + span / 2, from + 3 * span / 4, total};
    for (long stop : stops) {
      if (stop > total) continue;
      SCOPED_TRACE("taken before open " + std::to_string(stop) + " of " + std::to_string(total));
      fresh(first, other, link, watched);
      const Tree first_before = state(first);
      const Tree other_before = state(other);
      Started started(work, "taken", row.command, link, home, 0,
                      "nth-open:" + std::to_string(stop) + ":" + watched);
      ASSERT_TRUE(started.stopped());
      std::string held = first;
      if (taken == Taken::kLinkRepointed) {
        point_link(link, other);
      } else {
        held = first + "-held";
        ASSERT_EQ(::rename(first.c_str(), held.c_str()), 0);
        ASSERT_EQ(::rename(other.c_str(), first.c_str()), 0);
      }
      Ran ended = started.finish(true);
      EXPECT_EQ(key(ended.answer), key(alone.answer));
      EXPECT_EQ(ended.watched_opens, 0);
      EXPECT_TRUE(state(watched) == other_before) << "the other folder was changed";
      const Tree after = state(held);
      EXPECT_TRUE(after == whole || after == first_before) << "the first folder is half done";
    }
  }
}

TEST(ProjectLock, ACommandReadsAndWritesOnlyTheFolderItBeganIn) {
  reads_and_writes_only_the_folder_it_began_in(Taken::kLinkRepointed);
}

TEST(ProjectLock, ACommandWhoseFolderIsSwappedForAnotherStaysInTheFirst) {
  reads_and_writes_only_the_folder_it_began_in(Taken::kFolderSwapped);
}

TEST(ProjectLock, RacedCommandsEndAsOneAloneOrBothInTurn) {
  Base base;
  struct Pair {
    Command first;
    Command second;
  };
  const Command unarchive{"unarchive_change", {{"archivedId", base.archived_id}}};
  const Command delete_archived{"delete_archived", {{"archivedId", base.archived_id}}};
  const std::vector<Pair> pairs = {
      {unarchive, delete_archived},
      {delete_archived, unarchive},
      {delete_archived, delete_archived},
      {archive_next(), {"delete_change", {{"changeId", "next"}}}},
      {archive_next(), {"import_openspec", {{"zipPath", base.zip}}}},
      {{"import_openspec", {{"zipPath", base.zip}}}, unarchive},
      {{"add_agents", {{"agents", {"claude", "windsurf"}}}}, {"remove_agents", {{"agents", {"cursor", "claude"}}}}},
      {{"migrate_to_opsx", {{"tools", {"claude"}}}}, {"refresh_openspec_skills", {{"tools", {"claude", "cursor"}}}}},
  };
  TempDir work;
  const std::string home_a = work / "home-a";
  const std::string home_b = work / "home-b";
  int n = 0;
  for (const Pair& pair : pairs) {
    SCOPED_TRACE(pair.first.name + " | " + pair.second.name);
    auto fresh = [&] { return base.copy(work, "p" + std::to_string(n++)); };
    // What one command alone, or both in either order, leave.
    std::string p = fresh();
    Ran first_alone = run(pair.first, p, home_a);
    const Tree first_only = state(p);
    run(pair.second, p, home_b);
    const Tree first_then_second = state(p);
    p = fresh();
    run(pair.second, p, home_b);
    const Tree second_only = state(p);
    run(pair.first, p, home_a);
    const Tree second_then_first = state(p);
    ASSERT_GT(first_alone.changes, 1);

    // The second comes while the first is half done: it changes nothing and
    // says why; the first ends as it would alone.
    p = fresh();
    {
      Started first(work, "first", pair.first, p, home_a, first_alone.changes / 2 + 1);
      ASSERT_TRUE(first.stopped());
      const Tree half_done = state(p);
      Ran second = run(pair.second, p, home_b);
      EXPECT_EQ(second.answer, busy_answer());
      EXPECT_EQ(second.changes, 0);
      EXPECT_EQ(state(p), half_done);
      Ran ended = first.finish(true);
      EXPECT_EQ(ended.answer.substr(0, 2), first_alone.answer.substr(0, 2)) << ended.answer;
      EXPECT_EQ(state(p), first_only);
    }

    // Both at once, twice: one alone (the other refused) or both in turn.
    const std::set<Tree> allowed{first_only, second_only, first_then_second, second_then_first};
    for (int run_no = 0; run_no < 2; ++run_no) {
      p = fresh();
      Started a(work, "a", pair.first, p, home_a, 0);
      Started b(work, "b", pair.second, p, home_b, 0);
      Ran ran_a = a.finish(false);
      Ran ran_b = b.finish(false);
      EXPECT_TRUE(allowed.contains(state(p))) << ran_a.answer << " / " << ran_b.answer;
    }
  }
}

// A reading command that writes a little (list_changes its starting-commit
// markers, read_config_context the move of project.md) stopped between its
// read and its write, while another process's changing command runs whole:
// what it then writes, under the lock, is what still holds.
TEST(ProjectLock, AReadingCommandWritesOnlyWhatStillHoldsOnceItHoldsTheLock) {
  TempDir work;
  const std::string home_a = work / "home-a";
  const std::string home_b = work / "home-b";

  // The marker of a change deleted meanwhile does not come back.
  {
    const std::string p = work / "markers";
    work.write("markers/openspec/changes/next/proposal.md", "# Next\n");
    work.write("markers/openspec/changes/other/proposal.md", "# Other\n");
    changes::testing::init_repo(p);
    Started lister(work, "lister", {"list_changes", Json::object()}, p, home_b, 0,
                   "open:/.brevora/changes/next.started");
    ASSERT_TRUE(lister.stopped());
    EXPECT_EQ(run({"delete_change", {{"changeId", "next"}}}, p, home_a).answer, "ok null");
    Ran listed = lister.finish(true);
    EXPECT_TRUE(listed.answer.starts_with("ok")) << listed.answer;
    EXPECT_FALSE(fs::lexists(data_folder::starting_commit_marker_path(p, "next")));
    EXPECT_TRUE(fs::is_file(data_folder::starting_commit_marker_path(p, "other")));
  }

  // An import that brings a project.md of its own keeps its text.
  {
    work.write("imported/openspec/config.yaml", "schema: spec-driven\n# imported\n");
    work.write("imported/openspec/project.md", "Imported description.\n");
    const std::string zip = work / "imported.zip";
    ASSERT_TRUE(backup::export_openspec(Project::open(work / "imported"), zip));
    const std::string p = work / "context";
    work.write("context/openspec/config.yaml", "schema: spec-driven\n");
    work.write("context/openspec/project.md", "Old description.\n");
    Started reader(work, "reader", {"read_config_context", Json::object()}, p, home_b, 0,
                   "close:/openspec/project.md");
    ASSERT_TRUE(reader.stopped());
    EXPECT_EQ(run({"import_openspec", {{"zipPath", zip}}}, p, home_a).answer, "ok null");
    Ran read = reader.finish(true);
    EXPECT_TRUE(read.answer.starts_with("ok")) << read.answer;
    const std::string config = fs::read_text(p + "/openspec/config.yaml").value_or("");
    const std::string description = fs::read_text(p + "/openspec/project.md").value_or("");
    EXPECT_NE((config + description).find("Imported description."), std::string::npos) << config;
    EXPECT_EQ((config + description).find("Old description."), std::string::npos) << config;
    EXPECT_NE(config.find("# imported"), std::string::npos) << config;
  }
}

// A `brevora --serve` with a HOME of its own, as a second Brevora on the
// machine would be.
class Served {
 public:
  explicit Served(const std::string& home) : binary_({}, {{"HOME", home}}) {}

  bool started() const { return binary_.started(); }

  // The answer of one call: "ok <json>" or "error <json text>", as the probe's.
  std::string call(const Command& command, const std::string& project) const {
    httplib::Client client("127.0.0.1", binary_.port());
    client.set_read_timeout(60, 0);
    auto res = client.Post("/ipc/" + command.name, {{"X-Brevora-Key", binary_.key()}},
                           payload_for(command, project), "application/json");
    if (!res) return "no answer";
    return (res->status == 200 ? "ok " : "error ") + res->body;
  }

 private:
  brevora::testing::ServedBinary binary_;
};

// What once let a command run unlocked: something in the data folder's place
// or the old lock file's that no lock file could be made or opened as.
struct Odd {
  const char* what;
  void (*make)(const std::string& project);
};

const Odd kOddPlaces[] = {
    {"a dangling link out of the project as the lock file",
     [](const std::string& p) {
       EXPECT_EQ(::symlink("/nonexistent-folder/project.lock", (data_folder::path(p) + "/project.lock").c_str()), 0);
     }},
    {"a folder as the lock file",
     [](const std::string& p) { EXPECT_TRUE(fs::create_dir_all(data_folder::path(p) + "/project.lock")); }},
    {"a FIFO as the lock file",
     [](const std::string& p) { EXPECT_EQ(::mkfifo((data_folder::path(p) + "/project.lock").c_str(), 0644), 0); }},
    {"a file as the data folder",
     [](const std::string& p) {
       EXPECT_TRUE(fs::remove_dir_all(fs::WriteScope::anywhere(), data_folder::path(p)));
       EXPECT_TRUE(fs::write_atomic(data_folder::path(p), "not a folder"));
     }},
};

// An unarchive and a deletion of one archived change with many created specs,
// from two processes: unlocked, they lost the change, its archive and its
// specs.
TEST(ProjectLock, NoOddEntryInTheDataFolderLetsACommandRunUnlocked) {
  Base base(150);
  TempDir work;
  const std::string home_a = work / "home-a";
  const std::string home_b = work / "home-b";
  const Command unarchive{"unarchive_change", {{"archivedId", base.archived_id}}};
  const Command delete_archived{"delete_archived", {{"archivedId", base.archived_id}}};
  Served served_a(home_a);
  Served served_b(home_b);
  ASSERT_TRUE(served_a.started() && served_b.started());
  int n = 0;
  for (const Odd& odd : kOddPlaces) {
    SCOPED_TRACE(odd.what);
    auto fresh = [&] {
      std::string p = base.copy(work, "p" + std::to_string(n++));
      odd.make(p);
      return p;
    };
    // What each alone, or both in either order, leave.
    std::string p = fresh();
    Ran unarchive_alone = run(unarchive, p, home_a);
    ASSERT_TRUE(unarchive_alone.answer.starts_with("ok")) << unarchive_alone.answer;
    const Tree unarchived = state(p);
    run(delete_archived, p, home_b);
    const Tree unarchived_then_deleted = state(p);
    p = fresh();
    run(delete_archived, p, home_b);
    const Tree deleted = state(p);
    run(unarchive, p, home_a);
    const Tree deleted_then_unarchived = state(p);

    // The unarchive held half way: the deletion is refused and changes nothing.
    p = fresh();
    {
      Started first(work, "first", unarchive, p, home_a, unarchive_alone.changes / 2 + 1);
      ASSERT_TRUE(first.stopped());
      const Tree half_done = state(p);
      Ran second = run(delete_archived, p, home_b);
      EXPECT_EQ(second.answer, busy_answer());
      EXPECT_EQ(state(p), half_done);
      EXPECT_EQ(first.finish(true).answer, unarchive_alone.answer);
      EXPECT_EQ(state(p), unarchived);
    }

    // Two served processes at once: one alone (the other refused) or both in turn.
    const std::set<Tree> allowed{unarchived, deleted, unarchived_then_deleted, deleted_then_unarchived};
    for (int round = 0; round < 3; ++round) {
      p = fresh();
      std::string answer_b;
      std::thread other([&] { answer_b = served_b.call(delete_archived, p); });
      std::string answer_a = served_a.call(unarchive, p);
      other.join();
      EXPECT_TRUE(allowed.contains(state(p))) << answer_a << " / " << answer_b;
    }
  }
}

// A refused or failed command changes nothing in a project, not even by a
// lock file of ours.
TEST(ProjectLock, ARefusedCommandLeavesAProjectWithoutADataFolderAsItWas) {
  TempDir work;
  work.write("p/openspec/config.yaml", "schema: spec-driven\n");
  work.write("p/openspec/specs/keep/spec.md", spec("keep", "### Requirement: Keep\nk\n"));
  work.write("p/openspec/changes/next/proposal.md", "# Next\n");
  work.write("p/openspec/changes/next/tasks.md", "- [ ] two\n");
  work.write("not-a.zip", "not a zip at all");
  const std::string p = work / "p";
  const Tree before = state(p);
  ASSERT_FALSE(before.contains(".brevora"));
  const std::vector<Command> commands = {
      {"import_openspec", {{"zipPath", work / "not-a.zip"}}},
      {"remove_agents", {{"agents", {"cursor", "windsurf"}}}},
      {"archive_change_full", {{"changeId", "missing"}, {"skipSpecs", false}, {"markTasksComplete", true}}},
      {"write_file", {{"filePath", "/openspec/changes/missing/tasks.md"}, {"content", "- [x] two\n"}}},
  };
  for (const Command& command : commands) {
    SCOPED_TRACE(command.name);
    run(command, p, work / "home");
    EXPECT_EQ(state(p), before);
  }
}

// The test process's own hold on the project folder's lock: a second open
// file, as another process would have.
class HeldElsewhere {
 public:
  explicit HeldElsewhere(const std::string& project)
      : fd_(::open(project.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
  }
  ~HeldElsewhere() { ::close(fd_); }

 private:
  int fd_;
};

class NoEvents : public AppHandle {
 public:
  void emit(std::string_view, const Json&) override {}
};

Answer call(const std::string& name, Json payload) {
  NoEvents app;
  Payload p;
  p.value = std::move(payload);
  return dispatch_command(command_table(), name, p, app).value();
}

TEST(ProjectLock, AHeldLockRefusesChangesAndLetsEverythingElseThrough) {
  Base base;
  TempDir work;
  const std::string p = base.copy(work, "p");
  const std::string tasks = p + "/openspec/changes/next/tasks.md";
  {
    HeldElsewhere held(p);
    const Tree before = state(p);
    Answer written = call("write_file", {{"filePath", tasks}, {"content", "- [x] two\n"}});
    EXPECT_FALSE(written.ok);
    EXPECT_EQ(written.json, json::compact(Json(kProjectBusy)));
    EXPECT_FALSE(call("delete_change", {{"projectPath", p}, {"changeId", "next"}}).ok);
    EXPECT_EQ(state(p), before);
    // Reading commands wait for no lock, and commands without a project take none.
    EXPECT_TRUE(call("list_changes", {{"projectPath", p}}).ok);
    EXPECT_TRUE(call("read_file", {{"filePath", tasks}}).ok);
    EXPECT_TRUE(call("can_unarchive", {{"projectPath", p}, {"archivedId", base.archived_id}}).ok);
    EXPECT_EQ(call("ping", Json::object()).json, "\"pong\"");
    EXPECT_TRUE(call("get_preferences", Json::object()).ok);
    // A file that belongs to no project is no project's to lock.
    EXPECT_TRUE(call("write_file", {{"filePath", work / "notes.txt"}, {"content", "n"}}).ok);
  }
  EXPECT_TRUE(call("write_file", {{"filePath", tasks}, {"content", "- [x] two\n"}}).ok);
  EXPECT_EQ(fs::read_text(tasks).value_or(""), "- [x] two\n");
}

TEST(ProjectLock, WhereNoLockCanBeHadTheCommandRunsUnlockedOrIsRefused) {
  Base base;
  TempDir work;
  const std::string tasks = "/openspec/changes/next/tasks.md";
  const Command write{"write_file", {{"filePath", tasks}, {"content", "- [x] two\n"}}};
  // The file system refuses locks: the command runs unlocked.
  for (int refusal : {ENOLCK, EOPNOTSUPP}) {
    std::string p = base.copy(work, "refusing" + std::to_string(refusal));
    Ran ran = run(write, p, work / "home", refusal);
    EXPECT_EQ(ran.answer, "ok null");
    EXPECT_EQ(ran.before_lock, -1);
    EXPECT_EQ(fs::read_text(p + tasks).value_or(""), "- [x] two\n");
  }
  // Any other failure to lock refuses the command, which changes nothing.
  std::string p = base.copy(work, "failing");
  const Tree before = state(p);
  Ran ran = run(write, p, work / "home", EINVAL);
  EXPECT_EQ(ran.answer, "error " + json::compact(Json(fs::os_error_text(EINVAL))));
  EXPECT_EQ(ran.changes, 0);
  EXPECT_EQ(state(p), before);
  // A project folder that does not exist yet: set-up makes it, unlocked.
  p = work / "new-project";
  ran = run({"init_openspec", {{"tools", Json::array()}}}, p, work / "home");
  EXPECT_EQ(ran.answer, "ok null");
  EXPECT_TRUE(fs::is_dir(p + "/openspec"));
}

// A second user who may only read the project folder locks it all the same,
// and excludes others with it; every path to the folder reaches one lock.
TEST(ProjectLock, AFolderThatMayOnlyBeReadLocksToo) {
  if (brevora::testing::ran_as_nobody()) return;
  TempDir dir;
  dir.mkdir("p/openspec");
  const std::string p = dir / "p";
  ASSERT_EQ(::symlink(p.c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(::chmod(p.c_str(), 0555), 0);
  {
    Result<ProjectLock> first = ProjectLock::take(p);
    ASSERT_TRUE(first && first->held());
    for (const std::string& spelling : {p, dir / "link", p + "/openspec/..", p + "/"}) {
      SCOPED_TRACE(spelling);
      Result<ProjectLock> second = ProjectLock::take(spelling);
      ASSERT_FALSE(second);
      EXPECT_EQ(second.error(), kProjectBusy);
    }
  }
  EXPECT_TRUE(ProjectLock::take(p).value().held());
  ASSERT_EQ(::chmod(p.c_str(), 0755), 0);
  EXPECT_EQ(state(p), (Tree{{"openspec", "<dir>"}}));
}

TEST(ProjectLock, AFileIsLockedByTheProjectsItCouldBelongTo) {
  TempDir dir;
  dir.mkdir("a/openspec/changes/openspec");
  const std::string a = dir / "a";
  const std::string file = a + "/openspec/changes/openspec/tasks.md";
  // No data folder anywhere yet: the outermost project.
  EXPECT_EQ(projects_of_file(file), std::vector<std::string>{a});
  // Only folders that have a data folder count once one does.
  dir.mkdir("a/openspec/changes/.brevora");
  EXPECT_EQ(projects_of_file(file), std::vector<std::string>{a + "/openspec/changes"});
  dir.mkdir("a/.brevora");
  EXPECT_EQ(projects_of_file(file), (std::vector<std::string>{a, a + "/openspec/changes"}));
  EXPECT_TRUE(projects_of_file(dir / "a/notes.txt").empty());
}

// While another process holds the lock, the reading commands answer from
// what they read and leave their writes to a later call, which makes them.
TEST(ProjectLock, AHeldLockLeavesTheWritesOfReadingCommandsToALaterCall) {
  TempDir work;
  const std::string p = work / "p";
  work.write("p/openspec/config.yaml", "schema: spec-driven\n");
  work.write("p/openspec/project.md", "\nWe build things.\n\n");
  work.write("p/openspec/changes/next/proposal.md", "# Next\n");
  work.write("p/.claude/commands/openspec/proposal.md", "---\nname: OpenSpec: Proposal\n---\n");
  changes::testing::init_repo(p);
  struct Row {
    const char* command;
    const char* argument;
    std::function<bool()> written;
  };
  const std::vector<Row> rows = {
      {"read_config_context", "projectPath", [&] { return !fs::lexists(p + "/openspec/project.md"); }},
      {"list_changes", "projectPath", [&] { return fs::is_file(data_folder::starting_commit_marker_path(p, "next")); }},
      {"get_project_info", "path",
       [&] {
         return fs::read_text(p + "/.claude/commands/openspec/proposal.md").value_or("").find("OpenSpec -") !=
                std::string::npos;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    const Json payload{{row.argument, p}};
    Answer while_held;
    {
      HeldElsewhere held(p);
      const Tree before = state(p);
      while_held = call(row.command, payload);
      EXPECT_EQ(state(p), before);
    }
    EXPECT_TRUE(while_held.ok) << while_held.json;
    EXPECT_FALSE(row.written());
    Answer after = call(row.command, payload);
    EXPECT_TRUE(after.ok) << after.json;
    EXPECT_TRUE(row.written());
    if (std::string(row.command) == "read_config_context") {
      EXPECT_EQ(while_held.json, "\"We build things.\"");
      EXPECT_EQ(after.json, while_held.json);
    }
  }
}


// The names of a zip's entries.
std::vector<std::string> zip_names(const std::string& zip_path) {
  std::vector<std::string> names;
  Result<zip::ZipReader> reader = zip::ZipReader::open(zip_path);
  EXPECT_TRUE(reader && reader->read_directory());
  if (!reader) return names;
  for (const zip::ZipEntry& entry : reader->entries()) names.push_back(entry.name);
  return names;
}

// The files of `tree` below `folder`, named from there.
Tree below(const Tree& files, const std::string& folder) {
  Tree inside;
  for (const auto& [path, content] : files) {
    if (path.starts_with(folder + "/")) inside[path.substr(folder.size() + 1)] = content;
  }
  return inside;
}

// A project whose change "grow" is being archived into an archive folder
// that the crash probe takes for another file system, the probe killed
// between the move's two renames: the change parked under a hidden name, its
// copy not yet in place, so no listing shows it.
struct CutMove {
  TempDir fixture;
  Tree change;
  std::vector<long> kill_points;  // the changes before which a kill leaves the move cut

  CutMove() {
    fixture.write("openspec/config.yaml", "schema: spec-driven\n");
    fixture.write("openspec/specs/keep/spec.md", spec("keep", "### Requirement: Keep\nk\n"));
    fixture.write("openspec/changes/grow/proposal.md", "# Grow\n");
    fixture.write("openspec/changes/grow/tasks.md", "- [x] one\n");
    fixture.write("openspec/changes/grow/specs/keep/spec.md",
                  "## MODIFIED Requirements\n### Requirement: Keep\nkept and grown\n");
    fixture.mkdir("openspec/changes/archive");
    change = below(state(fixture.path()), "openspec/changes/grow");
    TempDir reference;
    const long steps = std::stol(archive(copy(reference), 0).err);
    for (long at = 1; at <= steps; ++at) {
      TempDir dir;
      if (listed_nowhere(killed(dir, at))) kill_points.push_back(at);
    }
  }

  // The project in `dir` as the kill before change `at` left it.
  std::string killed(const TempDir& dir, long at) const {
    const std::string p = copy(dir);
    EXPECT_EQ(archive(p, at).signal, SIGKILL);
    return p;
  }

  // Whether "grow" stands whole in exactly one listed place.
  bool listed_whole_once(const std::string& p) const {
    const Tree now = state(p);
    auto archived = workspace::list_archived(p);
    auto active = workspace::list_changes(p);
    if (!archived || !active) return false;
    for (const auto& [path, content] : now) {
      if (path.find(".brevora-moving") != std::string::npos) return false;
    }
    if (active->size() == 1 && archived->empty()) return below(now, "openspec/changes/grow") == change;
    if (active->empty() && archived->size() == 1) {
      return below(now, "openspec/changes/archive/" + archived->front().id) == change;
    }
    return false;
  }

 private:
  std::string copy(const TempDir& into) const {
    const std::string p = into / "p";
    EXPECT_TRUE(fs::copy_dir_recursive(fixture.path(), p));
    return p;
  }

  static bool listed_nowhere(const std::string& p) {
    auto archived = workspace::list_archived(p);
    return !fs::exists(p + "/openspec/changes/grow") && archived && archived->empty();
  }

  static process::Output archive(const std::string& p, long at) {
    process::Options options;
    options.env["CRASH_PROBE_OTHER_DEVICE"] = fs::canonical(p + "/openspec/changes/archive").value_or("");
    options.time_limit = std::chrono::seconds(60);
    auto ran = process::run(
        {brevora::testing::built_program("tests/changes/changes_crash_probe"), "archive", p, "grow",
         std::to_string(at)},
        options);
    EXPECT_TRUE(ran) << ran.error();
    return ran.value_or(process::Output{});
  }
};

// What an archive cut short left is put right by the next command that opens
// or changes the project (finish_interrupted under the lock): the change
// stands whole in one listed place and an export holds no hidden name.
TEST(ProjectLock, OpeningOrChangingAProjectFinishesAMoveCutShort) {
  const CutMove cut;
  ASSERT_FALSE(cut.kill_points.empty());
  TempDir work;
  const std::string zip = work / "export.zip";
  const Json todo = Json::parse(R"([{"id":"1","text":"memo","completed":false,"created_at":1,"order":0}])");
  struct Row {
    const char* command;
    std::function<Json(const std::string& p)> payload;
  };
  const std::vector<Row> rows = {
      {"get_project_info", [](const std::string& p) { return Json{{"path", p}}; }},
      {"export_openspec", [&](const std::string& p) { return Json{{"projectPath", p}, {"targetPath", zip}}; }},
      {"save_todos", [&](const std::string& p) { return Json{{"projectPath", p}, {"todos", todo}}; }},
      {"write_config_context", [](const std::string& p) { return Json{{"projectPath", p}, {"context", "C++."}}; }},
  };
  for (long at : cut.kill_points) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.command) + " after a kill before change " + std::to_string(at));
      TempDir dir;
      const std::string p = cut.killed(dir, at);
      Answer answer = call(row.command, row.payload(p));
      ASSERT_TRUE(answer.ok) << answer.json;
      EXPECT_TRUE(cut.listed_whole_once(p));
      if (std::string(row.command) == "get_project_info") {
        const Json info = Json::parse(answer.json);
        EXPECT_EQ(info["changes_count"].get<int>() + info["archived_count"].get<int>(), 1) << answer.json;
      }
      if (std::string(row.command) == "export_openspec") {
        const std::vector<std::string> names = zip_names(zip);
        EXPECT_FALSE(names.empty());
        for (const std::string& name : names) EXPECT_EQ(name.find(".brevora"), std::string::npos) << name;
      }
    }
  }
  // While another process holds the lock, opening the project recovers
  // nothing and answers what it finds.
  TempDir dir;
  const std::string p = cut.killed(dir, cut.kill_points.front());
  const Tree before = state(p);
  HeldElsewhere held(p);
  Answer answer = call("get_project_info", {{"path", p}});
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(state(p), before);
  const Json info = Json::parse(answer.json);
  EXPECT_EQ(info["changes_count"].get<int>() + info["archived_count"].get<int>(), 0) << answer.json;
}

}  // namespace
}  // namespace brevora::shell
