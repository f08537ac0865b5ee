/*
 * Starts the program as a server child process, reads the one address line it prints on standard
 * output, and takes the port and key from it. The constructor builds the argument list and a
 * merged environment, spawns the child with its standard output sent into a pipe, and then reads
 * that pipe one byte at a time. stop signals the child and reaps it, and the destructor kills a
 * child that is still running. pid_ stays -1 when the pipe or the spawn fails, so stop and the
 * destructor then do nothing.
 */
#include "support/served_binary.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "support/fixtures.h"

extern char** environ;

namespace brevora::testing {

ServedBinary::ServedBinary(std::vector<std::string> args, std::map<std::string, std::string> env) {
  std::vector<std::string> argv = {built_program("src/brevora"), "--serve", "--port", "0"};
  argv.insert(argv.end(), args.begin(), args.end());
  // Each instance listens on a socket of its own, so that several can run.
  if (!env.count("BREVORA_IPC_SOCKET")) {
    static std::atomic<int> count{0};
    const char* home = std::getenv("HOME");
    // The socket name is built from HOME, this process's id and a counter that every instance
    // shares. For example, the third instance in process 4242 gets "$HOME/served-4242-2.sock". The
    // counter is atomic, so two threads never get the same number.
    env["BREVORA_IPC_SOCKET"] = std::string(home ? home : "/tmp") + "/served-" + std::to_string(::getpid()) + "-" +
                                std::to_string(count++) + ".sock";
  }
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    // An inherited variable whose name is also a key of env is dropped here, so the child sees
    // only the value from env.
    if (env.count(entry.substr(0, entry.find('=')))) continue;
    envs.push_back(entry);
  }
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the pipe's write end. The originals carry O_CLOEXEC, so
  // the child keeps only the copy at descriptor 1.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : envs) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  int rc = ::posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    pid_ = -1;
    ::close(out[0]);
    return;
  }
  // Read the one address line (up to 20 s for a slow sanitizer build).
  char c;
  // The loop stops at a newline, at end of file, on a read error, or after 20 s without data. The
  // parent closed its write end above, so a child that exits early gives end of file instead of a
  // 20 s wait.
  while (true) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) break;
    if (::read(out[0], &c, 1) != 1 || c == '\n') break;
    line_ += c;
  }
  ::close(out[0]);
  // For example, "...127.0.0.1:41235/#key=abc" gives port 41235, because atoi stops at the first
  // non-digit, and key "abc", which is everything after "#key=". When either marker is missing,
  // port_ stays 0 and started() is false.
  std::size_t port_at = line_.find("127.0.0.1:");
  std::size_t key_at = line_.find("#key=");
  if (port_at != std::string::npos && key_at != std::string::npos) {
    port_ = std::atoi(line_.c_str() + port_at + 10);
    key_ = line_.substr(key_at + 5);
  }
}

int ServedBinary::stop(int signal) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, signal);
  int status = 0;
  // A process that ignores the signal is killed after 20 s; the caller sees
  // the SIGKILL in the status.
  for (int i = 0; i < 2000; ++i) {
    // The child is polled every 10 ms, up to 2000 times. WNOHANG keeps each check from blocking.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return status;
    }
    ::usleep(10000);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return status;
}

ServedBinary::~ServedBinary() {
  if (pid_ > 0) stop(SIGKILL);
}

}  // namespace brevora::testing
