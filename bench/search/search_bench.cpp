// Search latency per word: the index statement alone, the rest of a
// `search_content` call (re-scoring, the matching line and its context, the
// answer, the HTTP door), and the whole call through the door of a running
// `brevora --serve`, beside `rg -n -i WORD openspec` in the same run. Then
// sentences of common words, the statement and the whole call beside
// `rg -n -i -F SENTENCE openspec`, and a query of 10,000 characters with a
// ping sent while it runs. On the shared sample when it is there and always
// on the generated large project.
//
// usage: search_bench <work folder> [<sample>]
//        search_bench --profile <project> <word> <runs>   (in-process loop for perf)

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "search/connection.h"
#include "search/search.h"
#include "search/search_command.h"
#include "search/sync.h"
#include "support/project_generator.h"
#include "support/served.h"
#include "support/smoke.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/process.h"
#include "util/tree_removal.h"
#include "util/write_scope.h"

namespace {

using namespace brevora;
using Clock = std::chrono::steady_clock;

// A child run in `folder` with no other option.
process::Options in_folder(const std::string& folder) {
  process::Options options;
  options.cwd = folder;
  return options;
}

// Four words every OpenSpec project uses and six of the commonest words of
// the generated project; each matches far more than the index's 100 hits.
const char* kWords[] = {"archive", "requirement", "change", "scenario", "system",
                        "user",    "file",        "search", "status",   "update"};
// Sentences users type or paste: as reported, then of the same lengths in the
// generated project's own words (where the reported ones name words it lacks).
const char* kSentences[] = {
    "the system shall",
    "THEN the response",
    "a b c d e",
    "the system shall return an error",
    "when the request is sent the proxy shall forward it",
    "the account shall be selected by the load balancer when the request arrives",
    "THEN the status",
    "the system shall update the index",
    "when the user changes the session the system shall update it",
    "when the user changes the session then the system shall update the index file",
};
const int kSentenceRounds = bench::repeat(2);
const int kSentenceRunsPerRound = bench::repeat(3);
// "archive " 1,250 times.
std::string long_query() {
  std::string query;
  for (int i = 0; i < 1250; ++i) query += "archive ";
  return query;
}
const int kRounds = bench::repeat(3);
const int kRunsPerRound = bench::repeat(6);
const int kRuns = kRounds * kRunsPerRound;
// A smoke run times the first word alone.
const std::size_t kWordCount = bench::smoke() ? 1 : std::size(kWords);

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Door {
  httplib::Client client;
  httplib::Headers key;
  int port;
  std::string key_value;
  // Sends what a browser sends: the door must not compress for it.
  Door(int p, const std::string& k)
      : client("127.0.0.1", p),
        key{{"X-Brevora-Key", k}, {"Accept-Encoding", "gzip, deflate, br"}},
        port(p),
        key_value(k) {
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    client.set_read_timeout(600, 0);
  }
  std::string call(const std::string& name, const Json& payload) {
    auto res = client.Post(("/ipc/" + name).c_str(), key, json::compact(payload), "application/json");
    return res && res->status == 200 ? res->body : std::string();
  }
};

// Waits until the served process answers searches from its index.
bool wait_for_index(Door& door, const std::string& project) {
  door.call("init_search_db", {{"projectPath", project}});
  for (int i = 0; i < 600; ++i) {
    std::string body = door.call("search_content", {{"projectPath", project}, {"query", "scenario"}, {"scope", nullptr}});
    if (body.find("<mark>") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// CPU time used so far by every thread of process `pid`, in ms.
double process_cpu_ms(pid_t pid) {
  double ns = 0;
  auto tasks = fs::list_dir("/proc/" + std::to_string(pid) + "/task");
  if (!tasks) return 0;
  for (const fs::DirEntry& task : *tasks) {
    if (auto stat = fs::read_text(fs::join(task.path, "schedstat"))) ns += std::stod(*stat);
  }
  return ns / 1e6;
}

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The index statement alone: every row stepped and every column read, as
// search_content reads them, with nothing done with them.
void run_statement(std::string_view word) {
  (void)search::DB_MANAGER.with_connection([&](search::Connection& c) {
    return search::visit_rows(c, word, std::nullopt, 100, [](const search::RowView&) {});
  });
}

struct WordTiming {
  std::string word;
  double statement = 0;  // visit_rows alone, in this process
  double in_process = 0;  // search_content in this process
  double whole = 0;       // search_content through the door
  double rg = 0;
  double statement_cpu = 0;  // CPU time of the statement alone
  double whole_cpu = 0;      // CPU time of the served process (all threads) for the call
  std::size_t hits = 0;
  bool answered = true;  // every call through the door was answered
};

// Each way is timed in loops of its own, so that each runs with its own
// caches warm (the served process's index is not this process's), and the
// loops take turns in rounds, so that a slower or faster spell of the
// machine falls on every way alike.
WordTiming time_word(Door& door, pid_t served, const std::string& project, const char* word) {
  auto wall = [] { return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count(); };
  auto served_cpu = [&] { return process_cpu_ms(served); };
  auto statement = [&] { run_statement(word); };
  WordTiming timing;
  timing.word = word;
  auto call = [&] {
    std::string body = door.call("search_content", {{"projectPath", project}, {"query", word}, {"scope", nullptr}});
    if (!body.empty()) return;
    std::fprintf(stderr, "the door did not answer for %s\n", word);
    timing.answered = false;
  };
  auto in_process = [&] { timing.hits = search::search_content(project, word, std::nullopt).size(); };
  auto rg = [&] {
    auto out = process::run({"rg", "-n", "-i", word, "openspec"}, in_folder(project));
    if (!out || !out->exited) std::fprintf(stderr, "rg failed for %s\n", word);
  };

  struct Way {
    std::function<void()> once;
    std::function<double()> clock;
    double* median;
    std::vector<double> samples;
  };
  std::vector<Way> ways;
  ways.push_back({statement, wall, &timing.statement, {}});
  ways.push_back({statement, thread_cpu_ms, &timing.statement_cpu, {}});
  ways.push_back({in_process, wall, &timing.in_process, {}});
  ways.push_back({call, wall, &timing.whole, {}});
  ways.push_back({call, served_cpu, &timing.whole_cpu, {}});
  ways.push_back({rg, wall, &timing.rg, {}});
  for (int round = 0; round < kRounds; ++round) {
    for (Way& way : ways) {
      for (int run = 0; run <= kRunsPerRound; ++run) {  // run 0 warms up
        double start = way.clock();
        way.once();
        if (run > 0) way.samples.push_back(way.clock() - start);
      }
    }
  }
  for (Way& way : ways) *way.median = bench::median(way.samples);
  return timing;
}

struct SentenceTiming {
  double statement = 0;  // visit_rows alone, in this process
  double whole = 0;      // search_content through the door
  double rg = 0;         // rg -n -i -F
  std::size_t hits = 0;
  std::size_t rg_lines = 0;
  bool answered = true;
};

// As time_word, with the ways that a sentence's cost shows in.
SentenceTiming time_sentence(Door& door, const std::string& project, const char* sentence) {
  SentenceTiming timing;
  auto statement = [&] {
    timing.hits = 0;
    (void)search::DB_MANAGER.with_connection([&](search::Connection& c) {
      return search::visit_rows(c, sentence, std::nullopt, 100, [&](const search::RowView&) { ++timing.hits; });
    });
  };
  auto call = [&] {
    if (door.call("search_content", {{"projectPath", project}, {"query", sentence}, {"scope", nullptr}}).empty()) {
      std::fprintf(stderr, "the door did not answer for %s\n", sentence);
      timing.answered = false;
    }
  };
  auto rg = [&] {
    auto out = process::run({"rg", "-n", "-i", "-F", sentence, "openspec"}, in_folder(project));
    if (!out || !out->exited) std::fprintf(stderr, "rg failed for %s\n", sentence);
    timing.rg_lines = out ? static_cast<std::size_t>(std::count(out->out.begin(), out->out.end(), '\n')) : 0;
  };
  std::vector<std::pair<std::function<void()>, double*>> ways = {
      {statement, &timing.statement}, {call, &timing.whole}, {rg, &timing.rg}};
  std::vector<std::vector<double>> samples(ways.size());
  for (int round = 0; round < kSentenceRounds; ++round) {
    for (std::size_t w = 0; w < ways.size(); ++w) {
      for (int run = 0; run <= kSentenceRunsPerRound; ++run) {  // run 0 warms up
        auto start = Clock::now();
        ways[w].first();
        if (run > 0) samples[w].push_back(ms_since(start));
      }
    }
  }
  for (std::size_t w = 0; w < ways.size(); ++w) *ways[w].second = bench::median(samples[w]);
  return timing;
}

void bench_sentences(Door& door, const std::string& project) {
  std::printf("\nsentences: medians of %d runs, ms. The statement alone, the whole call through the door,\n"
              "rg -n -i -F (a phrase, where the index asks for every word's prefix)\n",
              kSentenceRounds * kSentenceRunsPerRound);
  std::printf("  %-78s %4s | %9s %8s | %6s %5s %8s\n", "sentence", "hits", "statement", "whole", "rg", "lines",
              "whole/rg");
  const std::size_t count = bench::smoke() ? 1 : std::size(kSentences);
  for (std::size_t i = 0; i < count; ++i) {
    SentenceTiming t = time_sentence(door, project, kSentences[i]);
    std::printf("  %-78s %4zu | %9.2f %8.2f | %6.2f %5zu %7.1fx%s\n", kSentences[i], t.hits, t.statement, t.whole,
                t.rg, t.rg_lines, t.whole / t.rg, t.answered ? "" : "  (not answered)");
  }
}

// The query of 10,000 characters: how the statement ends and after how long,
// and the answer of a ping sent through the door while the door runs it.
void bench_long_query(Door& door, const std::string& project) {
  const std::string query = long_query();
  auto start = Clock::now();
  std::size_t hits = 0;
  auto ended = search::DB_MANAGER.with_connection([&](search::Connection& c) {
    return search::visit_rows(c, query, std::nullopt, 100, [&](const search::RowView&) { ++hits; });
  });
  double statement_ms = ms_since(start);
  std::string how = ended ? std::to_string(hits) + " rows" : ended.error().is_over_budget() ? "over time" : ended.error();

  double whole_ms = 0;
  std::thread search([&] {
    Door own(door.port, door.key_value);
    auto t = Clock::now();
    own.call("search_content", {{"projectPath", project}, {"query", query}, {"scope", nullptr}});
    whole_ms = ms_since(t);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto t = Clock::now();
  std::string pong = door.call("ping", Json::object());
  double ping_ms = ms_since(t);
  search.join();
  std::printf("\n\"archive \" x 1,250: statement %.0f ms (%s); the whole call %.0f ms, a ping sent 100 ms into it\n"
              "answered %s after %.0f ms (the command thread runs one call at a time)\n",
              statement_ms, how.c_str(), whole_ms, pong.c_str(), ping_ms);
}

std::size_t markdown_bytes(const std::string& project) {
  auto out =
      process::run({"sh", "-c", "find -L openspec -name '*.md' -type f -exec cat {} + | wc -c"}, in_folder(project));
  return out ? std::stoul(out->out) : 0;
}

// False when the corpus could not be measured (the reason is printed).
bool bench_corpus(const char* label, const std::string& project) {
  search::DB_MANAGER.close();
  (void)fs::remove_dir_all(fs::WriteScope::anywhere(), fs::join(project, ".brevora"));
  if (auto created = search::DB_MANAGER.init(project); !created) {
    std::printf("%s: init failed: %s\n", label, created.error().c_str());
    return false;
  }
  auto start = Clock::now();
  auto synced = search::DB_MANAGER.with_connection(
      [&](search::Connection& c) { return search::SyncManager::full_sync(c, project); });
  double sync_ms = ms_since(start);
  if (!synced) {
    std::printf("%s: full synchronisation failed: %s\n", label, synced.error().c_str());
    return false;
  }

  bench::Served served;
  if (!served.started()) {
    std::printf("%s: brevora did not start\n", label);
    return false;
  }
  Door door(served.port(), served.key());
  if (!wait_for_index(door, project)) {
    std::printf("%s: the served index never answered\n", label);
    return false;
  }

  // One pass over the words first, so that neither process meets its pages
  // for the first time in a measured run.
  const std::vector<const char*> words(kWords, kWords + kWordCount);
  for (const char* word : words) {
    door.call("search_content", {{"projectPath", project}, {"query", word}, {"scope", nullptr}});
    (void)search::search_content(project, word, std::nullopt);
  }
  std::vector<double> pings;
  for (int run = 0; run <= bench::repeat(50); ++run) {
    auto t = Clock::now();
    door.call("ping", Json::object());
    if (run > 0) pings.push_back(ms_since(t));
  }
  std::printf("\n%s: %zu files, %.1f MB of Markdown, full synchronisation %.0f ms, ping through the door %.2f ms\n",
              label, *synced, markdown_bytes(project) / (1024.0 * 1024.0), sync_ms, bench::median(pings));
  std::printf("medians of %d runs, ms. Wall clock: the statement alone, rest = whole - statement, the whole call\n"
              "through the door, rg. CPU: the statement's, and the served process's (all threads) for the whole\n"
              "call. Target: rest/whole <= 0.25\n",
              kRuns);
  std::printf("  %-12s %4s | %9s %6s %6s %5s | %6s %6s %5s | %6s %8s\n", "word", "hits", "statement", "rest", "whole",
              "rest/", "cpu st", "cpu", "rest/", "rg", "rg/whole");
  std::vector<double> statement, rest, whole, rg, share, cpu_share;
  bool answered = true;
  for (const char* word : words) {
    WordTiming t = time_word(door, served.pid(), project, word);
    answered = answered && t.answered;
    double r = t.whole - t.statement;
    double cpu_rest = (t.whole_cpu - t.statement_cpu) / t.whole_cpu;
    std::printf("  %-12s %4zu | %9.2f %6.2f %6.2f %5.2f | %6.2f %6.2f %5.2f | %6.2f %7.2fx\n", t.word.c_str(), t.hits,
                t.statement, r, t.whole, r / t.whole, t.statement_cpu, t.whole_cpu, cpu_rest, t.rg, t.rg / t.whole);
    statement.push_back(t.statement);
    rest.push_back(r);
    whole.push_back(t.whole);
    rg.push_back(t.rg);
    share.push_back(r / t.whole);
    cpu_share.push_back(cpu_rest);
  }
  double w = bench::median(whole), g = bench::median(rg);
  std::printf("  %-12s %4s | %9.2f %6.2f %6.2f %5.2f | %6s %6s %5.2f | %6.2f %7.2fx\n", "median", "",
              bench::median(statement), bench::median(rest), w, bench::median(share), "", "", bench::median(cpu_share),
              g, g / w);
  bench_sentences(door, project);
  bench_long_query(door, project);
  search::DB_MANAGER.close();
  if (!answered) std::printf("%s: the door did not answer every search\n", label);
  return answered;
}


// Runs search_content and the statement alone in turns in this process, for
// a profiler; prints the medians of their CPU times.
int profile(const std::string& project, const std::string& word, int runs) {
  if (auto opened = search::DB_MANAGER.init(project); !opened) return 1;
  (void)search::DB_MANAGER.with_connection(
      [&](search::Connection& c) { return search::SyncManager::full_sync(c, project); });
  std::vector<double> whole, statement;
  std::size_t hits = 0;
  for (int i = 0; i < runs; ++i) {
    double t = thread_cpu_ms();
    hits = search::search_content(project, word, std::nullopt).size();
    whole.push_back(thread_cpu_ms() - t);
    t = thread_cpu_ms();
    run_statement(word);
    statement.push_back(thread_cpu_ms() - t);
  }
  double w = bench::median(whole), s = bench::median(statement);
  std::printf("%-12s %3zu hits, CPU ms: search_content %.2f, statement %.2f, rest %.2f\n", word.c_str(), hits, w, s,
              w - s);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--profile") return profile(argv[2], argv[3], std::stoi(argv[4]));
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <work folder> [<sample>]\n", argv[0]);
    return 2;
  }
  std::string work = argv[1];
  std::string sample = argc > 2 ? argv[2] : "";
  (void)fs::remove_dir_all(fs::WriteScope::anywhere(), work);
  if (!fs::create_dir_all(work)) return 1;

  std::printf("search_content per word beside rg -n -i WORD openspec\n");
  bool measured = true;
  if (bench::smoke()) {
    std::printf("\nsmoke run: the generated project only\n");
  } else if (!sample.empty() && fs::is_dir(sample)) {
    std::string copy = fs::join(work, "sample");
    if (process::run({"cp", "-R", sample, copy}) && process::run({"chmod", "-R", "u+w", copy})) {
      measured = bench_corpus("shared sample", copy);
    }
  } else {
    std::printf("\nshared sample: skipped, %s is not there\n", sample.empty() ? "(none given)" : sample.c_str());
  }
  std::string large = fs::join(work, "large");
  try {
    testing::generate_project(large, bench::project_shape());
  } catch (const std::exception& e) {
    std::printf("could not generate the large project: %s\n", e.what());
    return 1;
  }
  measured = bench_corpus(bench::smoke() ? "generated small project" : "generated large project", large) && measured;
  (void)fs::remove_dir_all(fs::WriteScope::anywhere(), work);
  return measured ? 0 : 1;
}
