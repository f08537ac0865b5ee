// Round trips per second through the HTTP door: the "ping" command (through
// the command thread) against a plain GET of a static asset of the same door.
// Then the door's resident memory while eight keyed write_file calls of
// 60 MiB arrive at once, at its peak and once they are answered, beside the
// bound it is to stay under.

#include <httplib.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/served.h"
#include "support/smoke.h"
#include "util/fs.h"
#include "util/tree_removal.h"
#include "util/write_scope.h"

namespace {

namespace fs = brevora::fs;

using Clock = std::chrono::steady_clock;

// Requests per second that succeeded; every client sends at least one.
double rate(int port, int clients, const std::function<bool(httplib::Client&)>& request) {
  const auto duration = brevora::bench::smoke() ? std::chrono::seconds(0) : std::chrono::seconds(2);
  std::atomic<long> done{0};
  std::vector<std::thread> threads;
  auto start = Clock::now();
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&] {
      httplib::Client cl("127.0.0.1", port);
      cl.set_keep_alive(true);
      cl.set_tcp_nodelay(true);
      do {
        if (request(cl)) done++;
      } while (Clock::now() - start < duration);
    });
  }
  for (auto& t : threads) t.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return done / seconds;
}

// A line of /proc/<pid>/status ("VmRSS", "VmHWM") in bytes; 0 when absent.
double status_bytes(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}

// What a brevora serving eight large calls at once holds. False when a call
// was not written whole.
bool large_calls(const std::string& project) {
  constexpr int kCalls = 8;
  constexpr double kCapBytes = 400e6;
  const std::size_t size = brevora::bench::smoke() ? (1u << 20) : (60u << 20);
  // Markdown lines, each ending in a line feed the JSON text escapes.
  const std::string line = "- a line of the large spec, long enough to stand for what a user writes\\n";
  std::string content;
  content.reserve(size);
  std::size_t lines = 0;
  for (; content.size() + line.size() <= size; ++lines) content += line;
  content.resize(size, 'x');
  const std::size_t written = size - lines;  // each escaped line feed is one byte in the file

  brevora::bench::Served served;
  if (!served.started()) {
    std::fprintf(stderr, "brevora did not start\n");
    return false;
  }
  double before = status_bytes(served.pid(), "VmRSS");
  httplib::Headers key = {{"X-Brevora-Key", served.key()}};
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kCalls; ++i) {
    threads.emplace_back([&, i] {
      std::string file = fs::join(project, "openspec/large-" + std::to_string(i) + ".md");
      std::string head = R"({"filePath":")" + file + R"(","content":")";
      std::string tail = R"("})";
      std::size_t total = head.size() + content.size() + tail.size();
      // The body is sent from the one shared text, piece by piece.
      auto provide = [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        std::size_t end = offset + length;
        auto piece = [&](const std::string& part, std::size_t from) {
          std::size_t to = from + part.size();
          if (offset >= to || end <= from) return true;
          std::size_t a = std::max(offset, from) - from;
          std::size_t b = std::min(end, to) - from;
          return sink.write(part.data() + a, b - a);
        };
        return piece(head, 0) && piece(content, head.size()) && piece(tail, head.size() + content.size());
      };
      httplib::Client cl("127.0.0.1", served.port());
      cl.set_read_timeout(120, 0);
      cl.set_write_timeout(120, 0);
      auto res = cl.Post("/ipc/write_file", key, total, provide, "application/json");
      struct stat st {};
      bool whole = ::stat(file.c_str(), &st) == 0 && static_cast<std::size_t>(st.st_size) == written;
      if (res && res->status == 200 && whole) answered++;
      if (!res) std::fprintf(stderr, "call %d: no answer (%s)\n", i, httplib::to_string(res.error()).c_str());
      if (res && res->status != 200) std::fprintf(stderr, "call %d: %d %s\n", i, res->status, res->body.c_str());
    });
  }
  for (auto& t : threads) t.join();
  double peak = status_bytes(served.pid(), "VmHWM");
  std::this_thread::sleep_for(std::chrono::seconds(brevora::bench::smoke() ? 0 : 1));
  double settled = status_bytes(served.pid(), "VmRSS");
  std::printf("\n%-28s %10s %10s %10s %10s %8s\n", "HTTP door memory", "idle MB", "peak MB", "settled MB", "cap MB",
              "written");
  std::printf("%-28s %10.0f %10.0f %10.0f %10.0f %6d/%d\n",
              (std::to_string(kCalls) + " x " + std::to_string(size >> 20) + " MiB write_file").c_str(), before / 1e6,
              peak / 1e6, settled / 1e6, kCapBytes / 1e6, answered.load(), kCalls);
  if (answered != kCalls) {
    std::fprintf(stderr, "%d of %d large calls were written whole\n", answered.load(), kCalls);
    return false;
  }
  return true;
}

// The round trips of one brevora; false when it answered none.
bool round_trips() {
  brevora::bench::Served served;
  if (!served.started()) {
    std::fprintf(stderr, "brevora did not start\n");
    return false;
  }
  httplib::Headers key = {{"X-Brevora-Key", served.key()}};
  auto ping = [&](httplib::Client& cl) {
    auto res = cl.Post("/ipc/ping", key, "{}", "application/json");
    return res && res->status == 200;
  };
  // The asset table may be empty in a build without views; the 404 answer is
  // still a static response of the same door.
  auto asset = [&](httplib::Client& cl) {
    auto res = cl.Get("/robots.txt");
    return static_cast<bool>(res);
  };

  std::printf("%-28s %12s %12s %8s\n", "HTTP door", "ping/s", "static/s", "ratio");
  for (int clients : {1, 8}) {
    if (clients > 1 && brevora::bench::smoke()) break;
    double p = rate(served.port(), clients, ping);
    double s = rate(served.port(), clients, asset);
    if (p == 0 || s == 0) {
      std::fprintf(stderr, "the door answered no %s\n", p == 0 ? "ping" : "static request");
      return false;
    }
    std::printf("%-28s %12.0f %12.0f %8.2f\n", (std::to_string(clients) + " client(s)").c_str(), p, s, p / s);
  }
  return true;
}

}  // namespace

int main() {
  // A connection the door closes is an answer missing, not the end of the run.
  ::signal(SIGPIPE, SIG_IGN);
  // One brevora at a time: a second would hand its start to the first.
  if (!round_trips()) return 1;

  // On a memory file system when it has room: the calls wait for each
  // other's disk syncs otherwise, and on a busy disk the last bodies
  // outlast the door's 30 s for a body.
  struct statvfs shm {};
  bool in_memory = ::statvfs("/dev/shm", &shm) == 0 && double(shm.f_bavail) * shm.f_frsize > 2e9;
  std::string where = std::string(in_memory ? "/dev/shm" : "/tmp") + "/brevora-door-bench-XXXXXX";
  std::vector<char> pattern(where.begin(), where.end());
  pattern.push_back('\0');
  if (!::mkdtemp(pattern.data())) return 1;
  std::string project = pattern.data();
  bool ok = fs::create_dir_all(fs::join(project, "openspec")).has_value() && large_calls(project);
  if (!fs::remove_dir_all(fs::WriteScope::anywhere(), project)) {
    std::fprintf(stderr, "could not remove %s\n", project.c_str());
  }
  return ok ? 0 : 1;
}
