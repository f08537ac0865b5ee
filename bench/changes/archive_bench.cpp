// Archiving one change with five delta specs into a large project (the
// generator's large shape plus five specs the change modifies): Brevora's handler in process
// and through the HTTP door, beside `openspec archive -y` of the same change
// with the OpenSpec CLI; and, in process, a change with 300 delta specs,
// where the archive's own writes outweigh its git runs. Each run starts
// from a fresh copy of the project.
//
// Usage: archive_bench [path-to-openspec-cli]

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "changes/archive.h"
#include "support/project_generator.h"
#include "support/served.h"
#include "support/smoke.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/process.h"
#include "util/project.h"

namespace {

using Clock = std::chrono::steady_clock;
using brevora::Json;
namespace fs = brevora::fs;
namespace process = brevora::process;

// The number of delta specs the in-process, door and CLI runs archive, and the exact
// `applied_specs` count each in-process run must report.
constexpr int kDeltaSpecs = 5;
// Used only outside a smoke run; a smoke run archives kDeltaSpecs here too.
constexpr int kManyDeltaSpecs = 300;
// The generated project's main specs and the five the change modifies.
const int kMainSpecs = brevora::bench::project_shape().specs + kDeltaSpecs;

// Runs a child and reports failure by returning false, after printing the child's stdout and
// stderr, or the launch error when it never ran. Callers decide whether to stop.
bool run(const std::vector<std::string>& argv, const std::string& cwd = "") {
  process::Options options;
  options.cwd = cwd;
  // Set for every child this file starts, including git, cp and sync, not only the OpenSpec CLI.
  options.env["OPENSPEC_TELEMETRY"] = "0";
  auto out = process::run(argv, options);
  if (!out || !out->success()) {
    std::fprintf(stderr, "failed: %s\n%s%s\n", argv[0].c_str(), out ? out->out.c_str() : "",
                 out ? out->err.c_str() : out.error().c_str());
    return false;
  }
  return true;
}

// Creates the parent folders, then writes the file. Both results are discarded, so a file that is
// not written only shows up later, when the archive fails or applies the wrong number of specs.
void put(const std::string& path, const std::string& content) {
  (void)fs::create_dir_all(fs::parent(path));
  (void)fs::write(path, content);
}

// Eight requirements, "Rule 1" to "Rule 8", each with one scenario. These include the Rule 1, 2
// and 3 that delta_spec modifies, removes and renames.
std::string generated_spec(int n) {
  std::string s = "# gen-" + std::to_string(n) + " Specification\n\n## Purpose\nGenerated capability number " +
                  std::to_string(n) + " for measuring archives.\n\n## Requirements\n";
  for (int r = 1; r <= 8; ++r) {
    std::string name = "Rule " + std::to_string(r);
    s += "\n### Requirement: " + name + "\nThe system SHALL follow rule " + std::to_string(r) +
         " of this capability.\n\n#### Scenario: " + name + " holds\n- **WHEN** it applies\n- **THEN** it holds\n";
  }
  return s;
}

// One section of each kind: ADDED, MODIFIED, REMOVED and RENAMED. The added requirement's name
// carries `n`, so each delta adds a differently named rule.
std::string delta_spec(int n) {
  return "## ADDED Requirements\n\n### Requirement: New rule " + std::to_string(n) +
         "\nThe system SHALL follow the new rule.\n\n#### Scenario: New\n- **WHEN** it applies\n- **THEN** it holds\n\n"
         "## MODIFIED Requirements\n\n### Requirement: Rule 1\nThe system SHALL follow rule 1, changed.\n\n"
         "#### Scenario: Rule 1 holds\n- **WHEN** it applies\n- **THEN** it still holds\n\n"
         "## REMOVED Requirements\n\n### Requirement: Rule 2\n**Reason**: retired\n\n"
         "## RENAMED Requirements\n\n- FROM: `### Requirement: Rule 3`\n- TO: `### Requirement: Rule three`\n";
}

// The template project: the large generated project with the specs gen-1 to
// gen-<deltas>, the change "bench-change" modifying each of them and one
// uncommitted code file, in a git repository.
bool make_template(const std::string& root, int deltas) {
  brevora::testing::generate_project(root, brevora::bench::project_shape());
  for (int n = 1; n <= deltas; ++n) {
    put(fs::join(root, "openspec/specs/gen-" + std::to_string(n) + "/spec.md"), generated_spec(n));
  }
  std::string change = fs::join(root, "openspec/changes/bench-change");
  put(fs::join(change, "proposal.md"),
      "## Why\nMeasuring how long an archive takes with five delta specs in a large project.\n\n"
      "## What Changes\n- Five capabilities change.\n");
  put(fs::join(change, "tasks.md"), "## 1. Work\n- [x] 1.1 Done\n");
  for (int n = 1; n <= deltas; ++n) {
    put(fs::join(change, "specs/gen-" + std::to_string(n) + "/spec.md"), delta_spec(n));
  }
  // The commit comes before src/feature.cpp is written, so every copy starts with that file
  // uncommitted.
  if (!run({"git", "init", "-q", "-b", "main", "."}, root)) return false;
  if (!run({"git", "add", "-A"}, root)) return false;
  if (!run({"git", "-c", "user.name=Bench", "-c", "user.email=bench@example.com", "commit", "-q", "-m", "init"}, root))
    return false;
  put(fs::join(root, "src/feature.cpp"), "int feature();\n");
  return true;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::string cli = argc > 1 ? argv[1] : "";
  char base_pattern[] = "/tmp/brevora-archive-bench-XXXXXX";
  std::string base = ::mkdtemp(base_pattern);
  std::string tmpl = fs::join(base, "template");
  if (!make_template(tmpl, kDeltaSpecs)) return 1;
  int copies = 0;
  // Each call copies into a new folder, run-1, run-2 and so on. Copies of the five-spec template
  // stay until `base` is removed at the end.
  auto fresh_copy_of = [&](const std::string& from) {
    std::string dest = fs::join(base, "run-" + std::to_string(++copies));
    run({"cp", "-a", from, dest});
    // The copy is on disk before the clock starts, as a project's files are.
    run({"sync"});
    // A copy has new inodes; refresh git's index as a working repository has it.
    run({"git", "update-index", "-q", "--refresh"}, dest);
    return dest;
  };
  auto fresh_copy = [&] { return fresh_copy_of(tmpl); };

  // The in-process and door loops share this count, so their medians come from the same number of
  // runs.
  const int runs = brevora::bench::repeat(15);
  std::vector<double> in_process, through_door, peer;
  for (int i = 0; i < runs; ++i) {
    std::string project = fresh_copy();
    // The clock covers Project::open as well as the archive. The result is checked only after the
    // time is taken, so printing an error is never timed.
    auto start = Clock::now();
    auto result = brevora::changes::archive_change_full(brevora::Project::open(project), "bench-change", false, false);
    in_process.push_back(ms_since(start));
    // A success with a different number of applied specs stops the run as well, since it would not
    // measure a five-spec archive.
    if (!result || result->applied_specs.size() != kDeltaSpecs) {
      std::fprintf(stderr, "archive failed: %s\n", result ? "wrong spec count" : result.error().c_str());
      return 1;
    }
  }
  {
    // The served process lives only inside this block, so it is gone before the many-spec and CLI
    // runs.
    brevora::bench::Served served;
    if (!served.started()) return 1;
    httplib::Client client("127.0.0.1", served.port());
    // Allows up to 60 s for an answer before the request counts as failed.
    client.set_read_timeout(60, 0);
    for (int i = 0; i < runs; ++i) {
      std::string project = fresh_copy();
      Json args = {{"projectPath", project}, {"changeId", "bench-change"}, {"skipSpecs", false},
                   {"markTasksComplete", false}};
      auto start = Clock::now();
      auto res = client.Post("/ipc/archive_change_full", {{"X-Brevora-Key", served.key()}},
                             brevora::json::compact(args), "application/json");
      // The time includes serialising the JSON and the HTTP round trip on top of the archive
      // itself. Any status other than 200, or no answer at all, ends the benchmark.
      through_door.push_back(ms_since(start));
      if (!res || res->status != 200) {
        std::fprintf(stderr, "door archive failed: %s\n", res ? res->body.c_str() : "no answer");
        return 1;
      }
    }
  }
  std::vector<double> many;
  // The smoke run keeps to a few.
  const int many_specs = brevora::bench::smoke() ? kDeltaSpecs : kManyDeltaSpecs;
  {
    // A template of its own, because this change carries `many_specs` delta specs and matching
    // main specs instead of five.
    std::string many_tmpl = fs::join(base, "template-many");
    if (!make_template(many_tmpl, many_specs)) return 1;
    for (int i = 0; i < brevora::bench::repeat(7); ++i) {
      std::string project = fresh_copy_of(many_tmpl);
      auto start = Clock::now();
      auto result =
          brevora::changes::archive_change_full(brevora::Project::open(project), "bench-change", false, false);
      many.push_back(ms_since(start));
      if (!result || result->applied_specs.size() != static_cast<std::size_t>(many_specs)) {
        std::fprintf(stderr, "archive failed: %s\n", result ? "wrong spec count" : result.error().c_str());
        return 1;
      }
      // Each large copy is removed as soon as it is timed, unlike the five-spec copies.
      run({"rm", "-rf", project});
    }
  }
  const int peer_runs = brevora::bench::repeat(7);
  // The CLI is timed only when its path was given as the first argument. It runs with the fresh
  // copy as its working folder.
  if (!cli.empty()) {
    for (int i = 0; i < peer_runs; ++i) {
      std::string project = fresh_copy();
      auto start = Clock::now();
      bool ok = run({cli, "archive", "bench-change", "-y"}, project);
      peer.push_back(ms_since(start));
      if (!ok) return 1;
    }
  }
  // Removes the templates and every remaining copy before the results are printed.
  run({"rm", "-rf", base});

  using brevora::bench::median;
  double ours = median(in_process);
  double door = median(through_door);
  std::printf("Archive of a change with %d delta specs into %d main specs (median of repeated runs)\n", kDeltaSpecs,
              kMainSpecs);
  std::printf("%-40s %10s %6s\n", "variant", "median ms", "runs");
  std::printf("%-40s %10.2f %6d\n", "brevora archive_change_full (in process)", ours, runs);
  std::printf("%-40s %10.2f %6d\n", "brevora through the HTTP door", door, runs);
  std::printf("%-40s %10.2f %6zu\n", ("brevora, " + std::to_string(many_specs) + " delta specs (in process)").c_str(),
              median(many), many.size());
  // Without CLI runs there is nothing to divide by, so the output ends before the ratios.
  if (peer.empty()) {
    std::printf("openspec archive -y: not measured (OpenSpec CLI not available)\n");
    return 0;
  }
  double theirs = median(peer);
  std::printf("%-40s %10.2f %6d\n", "openspec archive -y (npm CLI)", theirs, peer_runs);
  // With, for example, a 2000 ms CLI median and 50 ms in process, this prints 40.0x.
  std::printf("ratio openspec / brevora: %.1fx in process, %.1fx through the door (target: at least 20x)\n",
              theirs / ours, theirs / door);
  return 0;
}
