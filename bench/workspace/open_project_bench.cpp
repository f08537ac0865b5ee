// Opening a project: the listing commands the views send when a project is
// opened, one after the other through the HTTP door of a running
// `brevora --serve`, on the sample and on a generated project ten times its
// size, beside `openspec list --json` plus `openspec list --specs --json` of
// the OpenSpec CLI on the same folders.
//
// usage: workspace_open_bench <sample> <work folder> [<openspec program>]

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "support/served.h"
#include "support/smoke.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/process.h"

namespace {

using namespace brevora;
using Clock = std::chrono::steady_clock;

constexpr int kCopies = 10;
const int kBrevoraRuns = bench::repeat(30);
const int kCliRuns = bench::repeat(5);
constexpr const char* kMarkerCommit = "0123456789abcdef0123456789abcdef01234567";

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool run_ok(const std::vector<std::string>& argv, const process::Options& options = {}) {
  Result<process::Output> out = process::run(argv, options);
  if (!out || !out->success()) {
    std::fprintf(stderr, "failed: %s: %s\n", argv[0].c_str(), out ? out->err.c_str() : out.error().c_str());
    return false;
  }
  return true;
}

// A writable copy of the sample; with `copies` > 1 every spec, change and
// archived change is there that many times (the copies get a "-copyN"
// suffix, archived ones keep their date prefix in front).
bool make_project(const std::string& sample, const std::string& dest, int copies) {
  if (!run_ok({"rm", "-rf", dest}) || !run_ok({"cp", "-R", sample, dest}) || !run_ok({"chmod", "-R", "u+w", dest})) {
    return false;
  }
  std::string openspec = fs::join(dest, "openspec");
  for (const char* root : {"specs", "changes", "changes/archive"}) {
    std::string folder = fs::join(openspec, root);
    auto entries = fs::list_dir(folder);
    if (!entries) return false;
    for (const fs::DirEntry& e : *entries) {
      if (!fs::is_dir(e.path) || (std::string(root) == "changes" && e.name == "archive")) continue;
      for (int k = 2; k <= copies; ++k) {
        if (!run_ok({"cp", "-R", e.path, e.path + "-copy" + std::to_string(k)})) return false;
      }
    }
  }
  // Every change already has its starting-commit marker.
  std::string markers = fs::join(dest, ".brevora/changes");
  if (!fs::create_dir_all(markers)) return false;
  auto changes = fs::list_dir(fs::join(openspec, "changes"));
  if (!changes) return false;
  for (const fs::DirEntry& e : *changes) {
    if (e.name != "archive" && fs::is_dir(e.path)) {
      if (!fs::write(fs::join(markers, e.name + ".started"), kMarkerCommit)) return false;
    }
  }
  return true;
}

struct Door {
  httplib::Client client;
  httplib::Headers key;
  Door(int port, const std::string& k) : client("127.0.0.1", port), key{{"X-Brevora-Key", k}} {
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);  // as browsers do
    client.set_read_timeout(60, 0);
  }
  // The answer's status and body, or status 0 when the call failed.
  std::pair<int, std::string> call(const std::string& name, const Json& payload) {
    auto res = client.Post(("/ipc/" + name).c_str(), key, json::compact(payload), "application/json");
    if (!res) return {0, ""};
    return {res->status, res->body};
  }
};

struct Command {
  std::string name;
  std::string key;  // "path" or "projectPath"
};

// Median milliseconds of the whole opening sequence and of each command.
struct Timing {
  double total = 0;
  std::vector<double> per_command;
  std::size_t answer_bytes = 0;
  bool answered = true;  // every command answered 200
};

Timing time_opening(Door& door, const std::vector<Command>& commands, const std::string& project) {
  std::vector<double> totals;
  std::vector<std::vector<double>> each(commands.size());
  Timing t;
  for (int run = 0; run <= kBrevoraRuns; ++run) {  // run 0 warms up
    Clock::time_point start = Clock::now();
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < commands.size(); ++i) {
      Clock::time_point one = Clock::now();
      auto [status, body] = door.call(commands[i].name, {{commands[i].key, project}});
      if (status != 200 && run == 0) {
        std::fprintf(stderr, "%s answered %d: %s\n", commands[i].name.c_str(), status, body.c_str());
        t.answered = false;
      }
      bytes += body.size();
      if (run > 0) each[i].push_back(ms_since(one));
    }
    if (run > 0) totals.push_back(ms_since(start));
    t.answer_bytes = bytes;
  }
  t.total = bench::median(totals);
  for (auto& samples : each) t.per_command.push_back(bench::median(samples));
  return t;
}

// Median milliseconds of the two CLI listings run one after the other; a
// negative value when the CLI is not there or fails.
double time_cli(const std::string& openspec, const std::string& project, const std::string& cli_home) {
  if (openspec.empty()) return -1;
  process::Options options{.cwd = project,
                           .time_limit = std::chrono::milliseconds(120000),
                           .env = {{"HOME", cli_home}, {"OPENSPEC_TELEMETRY", "0"}, {"DO_NOT_TRACK", "1"}, {"NO_COLOR", "1"}}};
  std::vector<double> samples;
  for (int run = 0; run <= kCliRuns; ++run) {
    Clock::time_point start = Clock::now();
    if (!run_ok({openspec, "list", "--json"}, options) || !run_ok({openspec, "list", "--specs", "--json"}, options)) {
      return -1;
    }
    if (run > 0) samples.push_back(ms_since(start));
  }
  return bench::median(samples);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <sample> <work folder> [<openspec program>]\n", argv[0]);
    return 2;
  }
  std::string sample = argv[1];
  std::string work = argv[2];
  std::string openspec = argc > 3 ? argv[3] : "";
  std::string cli_home = fs::join(work, "cli-home");
  if (!fs::create_dir_all(cli_home)) return 1;

  struct Project {
    const char* label;
    std::string path;
    int copies;
  };
  std::vector<Project> projects = {{"sample", fs::join(work, "sample"), 1}};
  if (!bench::smoke()) projects.push_back({"sample x10", fs::join(work, "sample-x10"), kCopies});
  for (const Project& p : projects) {
    if (!make_project(sample, p.path, p.copies)) {
      std::fprintf(stderr, "could not build the project %s\n", p.path.c_str());
      return 1;
    }
  }

  bench::Served served;
  if (!served.started()) {
    std::fprintf(stderr, "brevora did not start\n");
    return 1;
  }
  Door door(served.port(), served.key());

  std::vector<Command> commands = {{"get_project_info", "path"},
                                   {"list_specs", "projectPath"},
                                   {"list_changes", "projectPath"},
                                   {"list_archived", "projectPath"},
                                   {"get_todos", "projectPath"}};
  // The project context belongs to the opening too, once that command exists.
  auto probe = door.call("read_config_context", {{"projectPath", projects[0].path}});
  bool with_context = probe.second != "\"Command read_config_context not found\"";
  if (with_context) commands.push_back({"read_config_context", "projectPath"});

  std::printf("Opening a project through the HTTP door: %zu commands one after the other%s\n", commands.size(),
              with_context ? "" : " (read_config_context is not in the command table)");
  std::printf("Brevora: median of %d runs; CLI (openspec list --json + openspec list --specs --json): median of %d runs\n\n",
              kBrevoraRuns, kCliRuns);
  std::printf("%-12s %7s %8s %8s %12s %12s %9s  %s\n", "project", "specs", "changes", "archived", "brevora ms",
              "cli ms", "ratio", "targets (>= 20x, large < 30 ms)");
  std::vector<std::pair<std::string, Timing>> details;
  for (const Project& p : projects) {
    auto info = door.call("get_project_info", {{"path", p.path}});
    Json counts = Json::parse(info.second, nullptr, false);
    Timing t = time_opening(door, commands, p.path);
    double cli = time_cli(openspec, p.path, cli_home);
    std::string ratio = cli > 0 ? std::to_string(static_cast<int>(cli / t.total)) + "x" : "-";
    std::string verdict;
    if (cli > 0) verdict += cli / t.total >= 20 ? "ratio met" : "ratio MISSED";
    if (p.copies > 1) verdict += std::string(verdict.empty() ? "" : ", ") + (t.total < 30 ? "time met" : "time MISSED");
    char cli_text[32] = "n/a";
    if (cli > 0) std::snprintf(cli_text, sizeof cli_text, "%.1f", cli);
    std::printf("%-12s %7d %8d %8d %12.2f %12s %9s  %s\n", p.label, counts.value("specs_count", 0),
                counts.value("changes_count", 0), counts.value("archived_count", 0), t.total, cli_text, ratio.c_str(),
                verdict.c_str());
    details.emplace_back(p.label, t);
    if (!t.answered) {
      std::fprintf(stderr, "a command of the opening failed on %s\n", p.label);
      return 1;
    }
  }
  std::printf("\nPer command (median ms):\n%-22s", "command");
  for (const auto& [label, t] : details) std::printf(" %12s", label.c_str());
  std::printf("\n");
  for (std::size_t i = 0; i < commands.size(); ++i) {
    std::printf("%-22s", commands[i].name.c_str());
    for (const auto& [label, t] : details) std::printf(" %12.2f", t.per_command[i]);
    std::printf("\n");
  }
  std::printf("%-22s", "answer bytes");
  for (const auto& [label, t] : details) std::printf(" %12zu", t.answer_bytes);
  std::printf("\n");
  if (openspec.empty()) std::printf("\nThe OpenSpec CLI is not installed: no ratio.\n");
  return 0;
}
