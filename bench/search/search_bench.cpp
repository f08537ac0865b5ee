// Full synchronisation and query latency of the search index on a copy of
// the sample project and on a generated corpus ten times larger, beside
// ripgrep searching the same folder for the same words.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "search/connection.h"
#include "search/search_command.h"
#include "search/sync.h"
#include "util/fs.h"
#include "util/process.h"

namespace {

using namespace brevora;
using Clock = std::chrono::steady_clock;

// Ten words common in OpenSpec texts (each matches hundreds of files, so
// the index answers its full 100 hits) and ten rarer names.
const char* kWords[] = {"archive",   "validation", "requirement", "scenario", "config",
                        "schema",    "workflow",   "command",     "template", "proposal",
                        "telemetry", "posthog",    "opencode",    "devin",    "stacking",
                        "nix",       "retirement", "gemini",      "zsh",      "parity"};
constexpr int kRepeats = 5;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool run_shell(const std::string& line) { return std::system(line.c_str()) == 0; }

struct Corpus {
  std::string root;
  std::size_t files = 0;
  double megabytes = 0;
};

void measure(Corpus& corpus) {
  std::string out = process::run({"sh", "-c", "find -L '" + corpus.root +
                                                  "/openspec/specs' '" + corpus.root +
                                                  "/openspec/changes' -mindepth 2 -name '*.md' -type f | "
                                                  "xargs cat | wc -c"},
                                 {})
                        .value()
                        .out;
  corpus.megabytes = std::stod(out) / (1024.0 * 1024.0);
}

// Ten copies of each spec, change and archived change of the sample, each
// under a name of its own.
bool generate_large(const std::string& sample, const std::string& dest) {
  std::string line = "set -e; mkdir -p '" + dest + "/openspec/specs' '" + dest + "/openspec/changes/archive'; " +
                     "for k in 0 1 2 3 4 5 6 7 8 9; do "
                     "for d in '" + sample + "'/openspec/specs/*/; do n=$(basename \"$d\"); cp -R \"$d\" '" + dest +
                     "'/openspec/specs/\"$n-$k\"; done; "
                     "for d in '" + sample + "'/openspec/changes/*/; do n=$(basename \"$d\"); "
                     "[ \"$n\" = archive ] && continue; cp -R \"$d\" '" + dest + "'/openspec/changes/\"$n-$k\"; done; "
                     "for d in '" + sample + "'/openspec/changes/archive/*/; do n=$(basename \"$d\"); cp -R \"$d\" '" +
                     dest + "'/openspec/changes/archive/\"$n-$k\"; done; "
                     "done; chmod -R u+w '" + dest + "'";
  return run_shell(line);
}

struct Latency {
  double median = 0;
  double p99 = 0;
};

Latency summarise(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  Latency l;
  l.median = samples[samples.size() / 2];
  l.p99 = samples[std::min(samples.size() - 1, static_cast<std::size_t>(samples.size() * 0.99))];
  return l;
}

void bench(const char* name, Corpus corpus) {
  measure(corpus);
  (void)fs::remove_dir_all(fs::join(corpus.root, ".brevora"));
  search::DB_MANAGER.close();
  auto created = search::DB_MANAGER.init(corpus.root);
  if (!created) {
    std::printf("%s: init failed: %s\n", name, created.error().c_str());
    return;
  }
  auto start = Clock::now();
  auto synced = search::DB_MANAGER.with_connection(
      [&](search::Connection& c) { return search::SyncManager::full_sync(c, corpus.root); });
  double sync_ms = ms_since(start);
  if (!synced) {
    std::printf("%s: full sync failed: %s\n", name, synced.error().c_str());
    return;
  }
  corpus.files = *synced;

  std::vector<double> index_ms, sql_ms, rg_ms;
  std::size_t hits = 0;
  for (int r = 0; r < kRepeats; ++r) {
    for (const char* word : kWords) {
      auto t = Clock::now();
      auto results = search::search_content(corpus.root, word, std::nullopt);
      index_ms.push_back(ms_since(t));
      if (r == 0) hits += results.size();
      t = Clock::now();
      (void)search::DB_MANAGER.with_connection(
          [&](search::Connection& c) { return search::query_rows(c, word, std::nullopt, 100); });
      sql_ms.push_back(ms_since(t));
      t = Clock::now();
      auto rg = process::run({"rg", "-n", "-i", word, fs::join(corpus.root, "openspec")}, {});
      rg_ms.push_back(ms_since(t));
      if (!rg || !rg->exited) std::printf("rg failed for %s\n", word);
    }
  }
  Latency index = summarise(index_ms);
  Latency sql = summarise(sql_ms);
  Latency rg = summarise(rg_ms);
  std::printf("\n%s: %zu files, %.1f MB\n", name, corpus.files, corpus.megabytes);
  std::printf("  %-34s %10.1f ms  (%.0f files/s, %.1f MB/s)\n", "full synchronisation", sync_ms,
              corpus.files / (sync_ms / 1000.0), corpus.megabytes / (sync_ms / 1000.0));
  std::printf("  %-34s %10s %10s\n", "20 queries x 5", "median", "p99");
  std::printf("  %-34s %7.2f ms %7.2f ms   (%zu results for the 20 words)\n", "search_content (index)", index.median,
              index.p99, hits);
  std::printf("  %-34s %7.2f ms %7.2f ms\n", "  of which the SQLite query", sql.median, sql.p99);
  std::printf("  %-34s %7.2f ms %7.2f ms\n", "rg -n -i (same folder, same words)", rg.median, rg.p99);
  std::printf("  %-34s %7.1fx\n", "rg median / index median", rg.median / index.median);
}

}  // namespace

int main() {
  std::string sample = fs::join(BREVORA_SOURCE_DIR, "../shared/fixtures/openspec-sample");
  char pattern[] = "/tmp/brevora-search-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  std::string work = pattern;
  std::string small = fs::join(work, "sample");
  std::string large = fs::join(work, "large");
  if (!run_shell("mkdir -p '" + small + "' && cp -R '" + sample + "/.' '" + small + "/' && chmod -R u+w '" + small +
                 "'") ||
      !generate_large(sample, large)) {
    std::printf("could not prepare the corpora\n");
    return 1;
  }
  std::printf("Search index: full synchronisation and query latency (targets: large corpus synchronised in\n"
              "under 2 s; query median under 3 ms and at least 5x faster than rg)\n");
  bench("sample project", Corpus{small});
  bench("generated corpus (10x the sample)", Corpus{large});
  search::DB_MANAGER.close();
  (void)fs::remove_dir_all(work);
  return 0;
}
