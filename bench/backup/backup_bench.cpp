// Export and import of an openspec/ folder against Info-ZIP in the same run,
// on two corpora: a copy of the shared sample workspace and the generator's
// large project.
//   export:  export_openspec            vs  zip -r -6 -q
//   import:  import_openspec over an    vs  zip -r -6 -q of the old tree
//            existing folder (with its       + unzip -q -o of the archive
//            automatic backup)
//   extract: import_openspec into a     vs  unzip -q -o
//            project without openspec/
// Prints the median of each and the ratio ours / Info-ZIP.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "backup/backup.h"
#include "support/project_generator.h"
#include "support/smoke.h"
#include "util/fs.h"
#include "util/process.h"

namespace {

using namespace brevora;
using Clock = std::chrono::steady_clock;

const int kRounds = bench::repeat(9);

void run_or_die(const std::vector<std::string>& argv, const std::string& cwd = "") {
  Result<process::Output> out = process::run(argv, {cwd, std::chrono::minutes(5), {}});
  if (!out || !out->success()) {
    std::fprintf(stderr, "failed: %s %s\n", argv[0].c_str(), out ? out->err.c_str() : out.error().c_str());
    std::exit(1);
  }
}

void check(const Result<void>& r, const char* what) {
  if (r) return;
  std::fprintf(stderr, "%s: %s\n", what, r.error().c_str());
  std::exit(1);
}

double ms_of(const std::function<void()>& body) {
  auto start = Clock::now();
  body();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// Median milliseconds of each body, taken in alternating rounds (so that
// both see the same load of the machine), `prepare` run untimed before each.
std::vector<double> compare(const std::function<void()>& prepare, const std::vector<std::function<void()>>& bodies) {
  std::vector<std::vector<double>> ms(bodies.size());
  for (int i = 0; i < kRounds; ++i) {
    for (std::size_t b = 0; b < bodies.size(); ++b) {
      prepare();
      ms[b].push_back(ms_of(bodies[b]));
    }
  }
  std::vector<double> out;
  for (const auto& m : ms) out.push_back(median(m));
  return out;
}

struct Row {
  std::string what;
  double ours;
  double info_zip;
  double target;  // the ratio to stay within, 0 for none
};

// `project` holds the corpus in openspec/ and is left as it was.
void measure(const std::string& name, const std::string& root, const std::string& project, std::vector<Row>& rows) {
  std::string ours_zip = root + "/ours.zip";
  std::string their_zip = root + "/theirs.zip";
  std::string backup_zip = root + "/backup.zip";
  std::string pristine = root + "/pristine";
  std::string backups = std::string(std::getenv("HOME")) + "/.brevora/backups";
  auto remove = [](const std::string& path) { run_or_die({"rm", "-rf", path}); };

  std::vector<double> exports = compare([&] { remove(ours_zip), remove(their_zip); },
                                        {[&] { check(backup::export_openspec(brevora::Project::open(project), ours_zip), "export"); },
                                         [&] { run_or_die({"zip", "-r", "-6", "-q", their_zip, "openspec"}, project); }});
  rows.push_back({"export " + name, exports[0], exports[1], 0});
  check(backup::export_openspec(brevora::Project::open(project), ours_zip), "export");  // the archive both import

  // Import over the existing tree: the old folder is restored before each
  // round, so every round saves, removes and extracts the whole corpus. The
  // copy is flushed to disk first, as a project's files are: otherwise the
  // backup's one fsync would pay for writing out the copy. The removal of
  // the old tree, which the peers do not do, is measured on its own.
  run_or_die({"cp", "-R", project + "/openspec", pristine});
  auto restore = [&] {
    remove(project + "/openspec");
    remove(backups);
    remove(backup_zip);
    run_or_die({"cp", "-R", pristine, project + "/openspec"});
    run_or_die({"sync"});
  };
  std::vector<double> imports = compare(restore, {[&] { check(backup::import_openspec(brevora::Project::open(project), ours_zip), "import"); },
                                                  [&] {
                                                    run_or_die({"zip", "-r", "-6", "-q", backup_zip, "openspec"}, project);
                                                    run_or_die({"unzip", "-q", "-o", ours_zip, "-d", project});
                                                  },
                                                  [&] { remove(project + "/openspec"); }});
  rows.push_back({"import " + name, imports[0], imports[1], 1.1});
  rows.push_back({"  (rm -rf old)", imports[2], imports[1], 0});

  // Extraction alone: a project without openspec/, so no backup is made.
  std::string target = root + "/target";
  run_or_die({"mkdir", "-p", target});
  std::vector<double> extracts = compare([&] { remove(target + "/openspec"); },
                                         {[&] { check(backup::import_openspec(brevora::Project::open(target), ours_zip), "extract"); },
                                          [&] { run_or_die({"unzip", "-q", "-o", ours_zip, "-d", target}); }});
  rows.push_back({"extract " + name, extracts[0], extracts[1], 1.0});

  restore();
  for (const std::string& p : {ours_zip, their_zip, backup_zip, pristine, target}) remove(p);
}

}  // namespace

int main() {
  char pattern[] = "/tmp/brevora-backup-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  std::string root = pattern;
  ::setenv("HOME", (root + "/home").c_str(), 1);

  std::vector<Row> rows;
  const char* env_sample = std::getenv("BREVORA_SAMPLE");
  std::string sample = env_sample && *env_sample ? env_sample : fs::join(BREVORA_SOURCE_DIR, "../shared/fixtures/openspec-sample");
  if (bench::smoke()) {
    std::printf("smoke run: the generated project only\n");
  } else if (fs::is_dir(fs::join(sample, "openspec"))) {
    std::string small = root + "/sample";
    run_or_die({"mkdir", "-p", small});
    run_or_die({"cp", "-R", fs::join(sample, "openspec"), small + "/openspec"});
    run_or_die({"chmod", "-R", "u+w", small});
    measure("sample", root, small, rows);
    run_or_die({"rm", "-rf", small});
  } else {
    std::printf("skipped the sample corpus: %s/openspec is missing\n", sample.c_str());
  }
  std::string large = root + "/large";
  testing::generate_project(large, bench::project_shape());
  measure(bench::smoke() ? "small" : "large", root, large, rows);

  std::printf("%-16s %10s %12s %8s %8s\n", "case", "ours ms", "Info-ZIP ms", "ratio", "target");
  for (const Row& r : rows) {
    std::string target = r.target > 0 ? std::to_string(r.target).substr(0, 4) : "-";
    std::printf("%-16s %10.1f %12.1f %8.2f %8s\n", r.what.c_str(), r.ours, r.info_zip, r.ours / r.info_zip, target.c_str());
  }
  std::printf("(medians of %d alternating rounds; ratio = ours / Info-ZIP; import = backup of the old tree + its\n"
              " removal + extraction, against zip -r -6 of the old tree + unzip -q -o over it; (rm -rf old) = that\n"
              " removal alone, which the peers do not do; extract = into a project without openspec/)\n",
              kRounds);
  run_or_die({"rm", "-rf", root});
  return 0;
}
