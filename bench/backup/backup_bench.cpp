// Export and import of an openspec/ folder against Info-ZIP's `zip -r -6 -q`
// and `unzip -q -o` of the same folder, in the same run: a copy of the sample
// workspace, and a folder ten times its size (ten copies side by side).
// Prints the median of each and the ratio ours / Info-ZIP.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "backup/backup.h"
#include "util/fs.h"
#include "util/process.h"

namespace {

using namespace brevora;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 7;

void run_or_die(const std::vector<std::string>& argv, const std::string& cwd = "") {
  Result<process::Output> out = process::run(argv, {cwd, std::chrono::minutes(5), {}});
  if (!out || !out->success()) {
    std::fprintf(stderr, "failed: %s %s\n", argv[0].c_str(), out ? out->err.c_str() : out.error().c_str());
    std::exit(1);
  }
}

// Median milliseconds of `body`, with `prepare` run untimed before each round.
double median_ms(const std::function<void()>& prepare, const std::function<void()>& body) {
  std::vector<double> ms;
  for (int i = 0; i < kRounds; ++i) {
    prepare();
    auto start = Clock::now();
    body();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

struct Row {
  std::string what;
  double ours;
  double info_zip;
};

void measure(const std::string& name, const std::string& root, const std::string& project, std::vector<Row>& rows) {
  std::string ours_zip = root + "/ours.zip";
  std::string their_zip = root + "/theirs.zip";
  std::string target = root + "/target";
  auto remove = [](const std::string& path) { return [path] { run_or_die({"rm", "-rf", path}); }; };

  double export_ours = median_ms(remove(ours_zip), [&] {
    if (Result<void> r = backup::export_openspec(project, ours_zip); !r) {
      std::fprintf(stderr, "export: %s\n", r.error().c_str());
      std::exit(1);
    }
  });
  double export_theirs = median_ms(remove(their_zip), [&] { run_or_die({"zip", "-r", "-6", "-q", their_zip, "openspec"}, project); });
  rows.push_back({"export " + name, export_ours, export_theirs});

  // Both extract the same archive (ours) into a project without openspec/.
  run_or_die({"mkdir", "-p", target});
  double import_ours = median_ms(remove(target + "/openspec"), [&] {
    if (Result<void> r = backup::import_openspec(target, ours_zip); !r) {
      std::fprintf(stderr, "import: %s\n", r.error().c_str());
      std::exit(1);
    }
  });
  double import_theirs =
      median_ms(remove(target + "/openspec"), [&] { run_or_die({"unzip", "-q", "-o", ours_zip, "-d", target}); });
  rows.push_back({"import " + name, import_ours, import_theirs});
}

}  // namespace

int main() {
  char pattern[] = "/tmp/brevora-backup-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  std::string root = pattern;
  ::setenv("HOME", (root + "/home").c_str(), 1);
  std::string sample = std::string(BREVORA_SOURCE_DIR) + "/../shared/fixtures/openspec-sample/openspec";

  std::string small = root + "/small";
  run_or_die({"mkdir", "-p", small});
  run_or_die({"cp", "-R", sample, small + "/openspec"});
  std::string large = root + "/large";
  run_or_die({"mkdir", "-p", large + "/openspec"});
  for (int i = 0; i < 10; ++i) run_or_die({"cp", "-R", sample, large + "/openspec/copy" + std::to_string(i)});

  std::vector<Row> rows;
  measure("sample", root, small, rows);
  measure("sample x10", root, large, rows);

  std::printf("%-20s %12s %12s %8s\n", "case", "ours ms", "Info-ZIP ms", "ratio");
  for (const Row& r : rows) std::printf("%-20s %12.1f %12.1f %8.2f\n", r.what.c_str(), r.ours, r.info_zip, r.ours / r.info_zip);
  std::printf("(medians of %d rounds; ratio = ours / Info-ZIP, target <= 1.10)\n", kRounds);
  run_or_die({"rm", "-rf", root});
  return 0;
}
