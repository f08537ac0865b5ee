// Round trips per second through the HTTP door: the "ping" command (through
// the command thread) against a plain GET of a static asset of the same door.
// Then the door's resident memory while eight keyed write_file calls of
// 60 MiB arrive at once, at its peak and once they are answered, beside the
// bound it is to stay under; and the same while eight keyed write_file calls
// arrive at once, each a gzip body of about 1 MB that would expand past
// 64 MiB, which the door refuses (415) without reading them.

#include <httplib.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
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

constexpr int kCalls = 8;

void print_memory_header() {
  std::printf("\n%-28s %10s %10s %10s %10s %12s\n", "HTTP door memory", "idle MB", "peak MB", "settled MB", "cap MB",
              "answers");
}

// One row: the door's resident memory before the calls, at its peak and a
// moment after they were answered, and how many were answered as due.
void print_memory_row(const std::string& what, double idle, double peak, double settled, double cap, int due,
                      const char* as) {
  std::printf("%-28s %10.0f %10.0f %10.0f %10.0f %4d/%d %s\n", what.c_str(), idle / 1e6, peak / 1e6, settled / 1e6,
              cap / 1e6, due, kCalls, as);
}

// What a brevora serving eight large calls at once holds. False when a call
// was not written whole.
bool large_calls(const std::string& project) {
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
  print_memory_row(std::to_string(kCalls) + " x " + std::to_string(size >> 20) + " MiB write_file", before, peak,
                   settled, kCapBytes, answered.load(), "written");
  if (answered != kCalls) {
    std::fprintf(stderr, "%d of %d large calls were written whole\n", answered.load(), kCalls);
    return false;
  }
  return true;
}

// A gzip member of `zeros` zero bytes and then `noise` bytes that do not
// compress: small on the wire, large once expanded.
std::string gzip_bomb(std::size_t zeros, std::size_t noise) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return "";
  std::string out;
  std::vector<unsigned char> in(1u << 20);
  std::vector<unsigned char> buffer(1u << 20);
  uint32_t state = 2463534242u;  // xorshift: bytes without a pattern deflate finds
  auto deflate_piece = [&](std::size_t n, int flush) {
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, flush);
      out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - z.avail_out);
    } while (z.avail_out == 0);
  };
  for (std::size_t left = zeros; left > 0;) {
    std::size_t n = std::min(left, in.size());
    deflate_piece(n, Z_NO_FLUSH);
    left -= n;
  }
  for (std::size_t left = noise; left > 0;) {
    std::size_t n = std::min(left, in.size());
    for (std::size_t i = 0; i < n; ++i) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      in[i] = static_cast<unsigned char>(state);
    }
    deflate_piece(n, Z_NO_FLUSH);
    left -= n;
  }
  deflate_piece(0, Z_FINISH);
  deflateEnd(&z);
  return out;
}

// Sends `request` on a new loopback connection while reading the answer;
// answers its status line, or "" when none came.
std::string send_and_read_status(int port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval limit{120, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "";
  }
  // The door may answer and close before the body is sent whole.
  std::thread sender([&] {
    for (std::size_t at = 0; at < request.size();) {
      ssize_t n = ::send(fd, request.data() + at, request.size() - at, MSG_NOSIGNAL);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
  });
  std::string answer;
  char buffer[4096];
  while (answer.find("\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::shutdown(fd, SHUT_RDWR);
  sender.join();
  ::close(fd);
  return answer.substr(0, answer.find("\r\n"));
}

// What a brevora holds while eight keyed write_file calls of gzip bodies
// arrive at once. False when one was not refused with 415.
bool coded_calls() {
  constexpr double kCapBytes = 64e6;
  // About 1 MB on the wire, 81 MiB expanded; a smoke run sends less.
  const std::size_t noise = brevora::bench::smoke() ? (64u << 10) : 920'000;
  const std::string body = gzip_bomb(80u << 20, noise);
  if (body.empty()) {
    std::fprintf(stderr, "could not make the gzip body\n");
    return false;
  }

  brevora::bench::Served served;
  if (!served.started()) {
    std::fprintf(stderr, "brevora did not start\n");
    return false;
  }
  double before = status_bytes(served.pid(), "VmRSS");
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kCalls; ++i) {
    threads.emplace_back([&, i] {
      std::string request = "POST /ipc/write_file HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(served.port()) +
                            "\r\nX-Brevora-Key: " + served.key() +
                            "\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body;
      std::string status = send_and_read_status(served.port(), request);
      if (status.starts_with("HTTP/1.1 415")) {
        refused++;
      } else {
        std::fprintf(stderr, "coded call %d: %s\n", i, status.empty() ? "no answer" : status.c_str());
      }
    });
  }
  for (auto& t : threads) t.join();
  double peak = status_bytes(served.pid(), "VmHWM");
  std::this_thread::sleep_for(std::chrono::seconds(brevora::bench::smoke() ? 0 : 1));
  double settled = status_bytes(served.pid(), "VmRSS");
  char what[64];
  std::snprintf(what, sizeof what, "%d x %.1f MB gzip write_file", kCalls, body.size() / 1e6);
  print_memory_row(what, before, peak, settled, kCapBytes, refused.load(), "415");
  if (refused != kCalls) {
    std::fprintf(stderr, "%d of %d coded calls were refused with 415\n", refused.load(), kCalls);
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
  print_memory_header();
  bool ok = fs::create_dir_all(fs::join(project, "openspec")).has_value() && large_calls(project);
  ok = coded_calls() && ok;
  if (!fs::remove_dir_all(fs::WriteScope::anywhere(), project)) {
    std::fprintf(stderr, "could not remove %s\n", project.c_str());
  }
  return ok ? 0 : 1;
}
