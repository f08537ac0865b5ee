/*
 * Holds the launch path, arguments, environment overrides and pre-exec steps in shared state under
 * one mutex. restart_process keeps that lock from stopping the socket server, through the steps,
 * until execve, so calls to the other functions wait while a restart runs.
 */
#include "shell/restart.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>

extern char** environ;

#include "shell/ipc_server.h"
#include "util/fs.h"

namespace brevora::shell {

namespace {

std::mutex g_mutex;
std::string g_program;
std::vector<std::string> g_arguments;
std::map<std::string, std::string> g_environment;
std::vector<std::function<void()>> g_steps;

// Marks every descriptor above standard error close-on-exec, so that a
// failed exec leaves this process intact.
void mark_descriptors_cloexec() {
  // One close_range call marks descriptors 3 and up; /proc/self/fd is listed only when that call
  // fails.
  if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return;
  std::vector<int> fds;
  while (dirent* entry = ::readdir(dir)) {
    // "." and ".." parse as 0 and fail the fd > 2 test; the listing's own descriptor is skipped
    // because closedir closes it.
    int fd = std::atoi(entry->d_name);
    if (fd > 2 && fd != ::dirfd(dir)) fds.push_back(fd);
  }
  ::closedir(dir);
  for (int fd : fds) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

}  // namespace

void record_launch(int argc, char** argv) {
  std::lock_guard lock(g_mutex);
  Result<std::string> own = fs::canonical("/proc/self/exe");
  // When the link cannot be resolved, argv[0] is used, and "" when argc is 0, which makes
  // restart_process refuse.
  g_program = own ? *own : std::string(argc > 0 ? argv[0] : "");
  g_arguments.assign(argv, argv + argc);
}

std::string launched_program() {
  std::lock_guard lock(g_mutex);
  return g_program;
}

void add_restart_step(std::function<void()> step) {
  std::lock_guard lock(g_mutex);
  g_steps.push_back(std::move(step));
}

void set_restart_environment(std::map<std::string, std::string> variables) {
  std::lock_guard lock(g_mutex);
  g_environment = std::move(variables);
}

Result<void> restart_process() {
  std::lock_guard lock(g_mutex);
  if (g_program.empty()) return Err("the program's path is unknown");
  ipc_server::stop();
  for (const auto& step : g_steps) step();
  std::vector<std::string> environment;
  // A variable named in the overrides (its name is the text before '=') is dropped so the override
  // added below replaces it rather than doubling it: PORT=1 with {PORT: "2"} passes only PORT=2.
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (!g_environment.count(entry.substr(0, entry.find('=')))) environment.push_back(std::move(entry));
  }
  for (const auto& [name, value] : g_environment) environment.push_back(name + "=" + value);
  std::vector<char*> argv, envp;
  // argv and envp point into g_arguments and environment, which stay unchanged until execve
  // because the lock is held.
  for (std::string& a : g_arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  mark_descriptors_cloexec();
  ::execve(g_program.c_str(), argv.data(), envp.data());
  return Err(fs::last_os_error());
}

}  // namespace brevora::shell
