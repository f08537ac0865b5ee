// Round trips per second through the HTTP door: the "ping" command (through
// the command thread) against a plain GET of a static asset of the same door.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "support/served.h"
#include "support/smoke.h"

namespace {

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

}  // namespace

int main() {
  brevora::bench::Served served;
  if (!served.started()) {
    std::fprintf(stderr, "brevora did not start\n");
    return 1;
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
      return 1;
    }
    std::printf("%-28s %12.0f %12.0f %8.2f\n", (std::to_string(clients) + " client(s)").c_str(), p, s, p / s);
  }
  return 0;
}
