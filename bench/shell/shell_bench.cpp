// Start-up and memory of the two doors:
//  - time from launch to the window's first command (the page's first call
//    reaching the command thread), under the X server of the environment;
//  - time from the quit request (SIGTERM) to the end of the process, with the
//    project open;
//  - resident memory after opening a large generated project, window door (the
//    program and its web processes) and HTTP door.
// Without embedded views a stand-in page opens the project as they would.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/assets.h"
#include "support/project_generator.h"
#include "support/served.h"
#include "support/smoke.h"
#include "util/fs.h"

// The process's own environment, which launch copies into each child's environment before
// appending the extra variables.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace brevora;

// The temporary work folder made in main; window_env puts sockets, home and PATH entries under it,
// and main removes it at the end.
std::string g_work;

// A spawned process: pid stays -1 when the pipe or spawn failed, err_fd is the read end of the
// chosen output, and started is taken just before spawning so wait_line measures from launch.
struct Launch {
  pid_t pid = -1;
  int err_fd = -1;
  Clock::time_point started;
};

// The program: the release one for the views, the test one for the stand-in page.
std::string program(bool views) {
  return fs::join(BREVORA_BINARY_DIR, views ? "src/brevora" : "tests/support/brevora_test_program");
}

// Starts `program`; `read_fd` (1 or 2) is read through Launch::err_fd, the
// other output is discarded.
Launch launch(const std::string& program, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& extra, int read_fd = 2) {
  Launch l;
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
  int pipe_fds[2];
  // The pipe is close-on-exec, so the child keeps only the copy duplicated onto read_fd. On
  // failure the Launch keeps pid -1 and end() does nothing.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return l;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], read_fd);
  // 3 - read_fd names the other stream: reading 2 discards 1, and reading 1 discards 2.
  posix_spawn_file_actions_addopen(&actions, 3 - read_fd, "/dev/null", O_WRONLY, 0);
  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  l.started = Clock::now();
  if (::posix_spawn(&l.pid, argv[0].c_str(), &actions, nullptr, cargv.data(), cenv.data()) != 0) l.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  // The parent's write end is closed just above, so a read returns end of output once the child
  // and its descendants holding the pipe have exited.
  l.err_fd = pipe_fds[0];
  return l;
}

// Reads until a line starts with `prefix`; answers the milliseconds since
// launch, or -1. The line is left in `*got`.
double wait_line(Launch& l, const std::string& prefix, int timeout_ms = 60000, std::string* got = nullptr) {
  std::string line;
  char c;
  auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < end) {
    pollfd p{l.err_fd, POLLIN, 0};
    // Polls in 200 ms slices so the deadline is checked again even when nothing arrives; a poll
    // error also just retries.
    if (::poll(&p, 1, 200) <= 0) continue;
    // End of output or a read error ends the wait with -1.
    if (::read(l.err_fd, &c, 1) != 1) return -1;
    if (c != '\n') {
      line += c;
      continue;
    }
    // A starts-with test. Lines that do not match are dropped, and a last line with no newline is
    // never tested.
    if (line.rfind(prefix, 0) == 0) {
      if (got) *got = line;
      return std::chrono::duration<double, std::milli>(Clock::now() - l.started).count();
    }
    line.clear();
  }
  return -1;
}

// Asks the program to quit and waits for it; answers the milliseconds that took.
double end(Launch& l) {
  // Not spawned or already ended: -1 tells main to keep no quit sample.
  if (l.pid <= 0) return -1;
  Clock::time_point asked = Clock::now();
  ::kill(l.pid, SIGTERM);
  // Blocks with no time limit, so the figure runs from the signal until the child is reaped.
  int status;
  ::waitpid(l.pid, &status, 0);
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
  ::close(l.err_fd);
  l.pid = -1;
  return ms;
}

// VmRSS from /proc/<pid>/status, in kB; 0 when the file cannot be read or has no such field.
long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> value;
      return value;
    }
  }
  return 0;
}

// The resident memory of the process's children, grandchildren included.
long children_rss_kib(pid_t pid) {
  long total = 0;
  // This file lists the children of the main thread. Recursing adds each child's own memory plus
  // that of its descendants.
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  pid_t child;
  while (children >> child) total += rss_kib(child) + children_rss_kib(child);
  return total;
}

// Checks every 20 ms, timeout_ms / 20 times, so 30000 gives 1500 checks; false on timeout.
bool wait_file(const std::string& path, int timeout_ms) {
  for (int i = 0; i < timeout_ms / 20; ++i) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The tag gives each launch its own IPC socket. Home and caches live in the work folder, and the
// work folder's bin comes first on PATH so the gio script written by main is found first.
std::map<std::string, std::string> window_env(bool views, const std::string& tag) {
  std::map<std::string, std::string> env = {
      {"BREVORA_TRACE_FIRST_COMMAND", "1"},
      {"BREVORA_IPC_SOCKET", g_work + "/" + tag + ".sock"},
      {"HOME", g_work + "/home"},
      {"XDG_DATA_HOME", g_work + "/home/.local/share"},
      {"XDG_CACHE_HOME", g_work + "/home/.cache"},
      {"PATH", g_work + "/bin:" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")},
      {"NO_AT_BRIDGE", "1"},
  };
  if (!views) env["BREVORA_TEST_PAGE"] = BREVORA_BENCH_PAGE;
  return env;
}

// Samples are taken by value because median sorts them; after that front() and back() are the
// minimum and maximum.
void print_row(const char* what, std::vector<double> samples, const char* unit) {
  if (samples.empty()) {
    std::printf("%-46s %10s\n", what, "n/a");
    return;
  }
  double med = bench::median(samples);
  std::printf("%-46s %10.1f %-4s (min %.1f, max %.1f, n=%zu)\n", what, med, unit, samples.front(), samples.back(),
              samples.size());
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/brevora-shell-bench-XXXXXX";
  // mkdtemp fills in the XXXXXX of tmpl, so tmpl then holds the real folder name.
  if (!::mkdtemp(tmpl)) return 1;
  g_work = tmpl;
  std::string project = g_work + "/sample";
  brevora::testing::generate_project(project, bench::project_shape());
  std::string setup = "mkdir -p '" + g_work + "/bin' '" + g_work + "/home' && printf '#!/bin/sh\\ntouch \"%s/opened\"\\n' '" +
                      g_work + "' > '" + g_work + "/bin/gio' && chmod +x '" + g_work + "/bin/gio'";
  if (std::system(setup.c_str()) != 0) return 1;
  // Views count as embedded when the asset "/" is found.
  bool views = shell::find_asset("/").has_value();
  // The window runs need DISPLAY set and not empty.
  bool display = std::getenv("DISPLAY") && *std::getenv("DISPLAY");
  std::printf("shell start-up and memory (%s)\n\n", views ? "embedded views" : "stand-in page: no views embedded");

  std::vector<double> first_command, quit;
  std::vector<double> window_rss, window_total;
  if (display) {
    for (int i = 0; i < bench::repeat(5); ++i) {
      Launch l = launch(program(views), {project}, window_env(views, "w" + std::to_string(i)));
      // The trace line switched on by BREVORA_TRACE_FIRST_COMMAND; a timeout gives -1 and no
      // sample.
      double ms = wait_line(l, "brevora: first command");
      if (ms >= 0) first_command.push_back(ms);
      // The project is open: the page says so, the views get 3 s.
      if (views) {
        std::this_thread::sleep_for(std::chrono::seconds(3));
      } else {
        wait_file(g_work + "/opened", 30000);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }
      // Memory is sampled on the first launch only.
      if (i == 0) {
        long own = rss_kib(l.pid);
        window_rss.push_back(own / 1024.0);
        // The total adds every descendant of the program to its own memory.
        window_total.push_back((own + children_rss_kib(l.pid)) / 1024.0);
      }
      // A quit time counts only when that launch also reached its first command.
      if (double took = end(l); took >= 0 && ms >= 0) quit.push_back(took);
    }
  }

  std::vector<double> http_rss;
  {
    std::map<std::string, std::string> env = window_env(true, "http");
    env.erase("BREVORA_TRACE_FIRST_COMMAND");
    // Port 0 lets the program choose; its serving line is read from standard output (1).
    Launch l = launch(program(true), {"--serve", "--port", "0", project}, env, 1);
    std::string line;
    if (wait_line(l, "Brevora is serving at", 60000, &line) >= 0) {
      int port = std::atoi(line.c_str() + line.find("127.0.0.1:") + 10);
      // The key is the rest of the line after "#key=" (5 characters).
      std::string key = line.substr(line.find("#key=") + 5);
      httplib::Client c("127.0.0.1", port);
      c.set_read_timeout(60, 0);
      httplib::Headers h = {{"X-Brevora-Key", key}};
      auto call = [&](const std::string& name, const std::string& body) {
        c.Post("/ipc/" + name, h, body, "application/json");
      };
      std::atomic<bool> indexed{false};
      std::thread events([&] {
        httplib::Client e("127.0.0.1", port);
        e.set_read_timeout(60, 0);
        // A streaming GET; returning false stops the stream once a chunk mentions search-db-ready.
        e.Get("/events", h, [&](const char* data, std::size_t n) {
          if (std::string_view(data, n).find("search-db-ready") == std::string_view::npos) return true;
          indexed = true;
          return false;
        });
      });
      std::string p = "{\"projectPath\":\"" + project + "\"}";
      // The same commands the views send on opening a project, in order.
      call("get_initial_project_path_cmd", "{}");
      call("get_project_info", "{\"path\":\"" + project + "\"}");
      for (const char* name : {"list_specs", "list_changes", "list_archived", "get_todos", "read_config_context",
                               "detect_legacy_openspec", "init_search_db", "start_file_watcher"}) {
        call(name, p);
      }
      call("detect_openspec_cli", "{}");
      // Indexed: the index's start-up sync has announced itself, and a search ran.
      for (int waited = 0; waited < 60000 && !indexed; waited += 50) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      call("search_content", "{\"projectPath\":\"" + project + "\",\"query\":\"requirement\"}");
      // Gives the search 500 ms to settle before memory is read.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      http_rss.push_back(rss_kib(l.pid) / 1024.0);
      // Ending the server first also ends the /events connection, so the join below need not wait
      // out the 60 s read timeout.
      end(l);
      events.join();
    } else {
      end(l);
    }
  }

  std::printf("%-46s %10s\n", "measure", "median");
  if (!display) std::printf("(no display: the window rows are not measured)\n");
  print_row("window: launch to first command", first_command, "ms");
  print_row("window: quit to end, project open", quit, "ms");
  print_row("window: resident memory, program", window_rss, "MiB");
  print_row("window: resident memory, with web processes", window_total, "MiB");
  print_row("HTTP door: resident memory, project open and indexed", http_rss, "MiB");
  // Cleanup runs before the verdict, so the folder is removed even when a measure is missing.
  std::string cleanup = "rm -rf '" + g_work + "'";
  if (std::system(cleanup.c_str()) != 0) return 1;
  // It fails only if window rows were expected but none came, or the HTTP door gave no sample.
  if ((display && first_command.empty()) || http_rss.empty()) {
    std::fprintf(stderr, "a start-up was not measured: the program did not answer\n");
    return 1;
  }
  return 0;
}
