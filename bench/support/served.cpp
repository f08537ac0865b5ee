/*
 * Starts the release binary in serve mode on a free port with its standard output piped, reads the
 * first line it prints to learn the port and access key, and stops it with SIGTERM when destroyed.
 * The median and percentile helpers sort their samples in place.
 */
#include "support/served.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "util/fs.h"

extern char** environ;

namespace brevora::bench {

Served::Served(std::vector<std::string> args) {
  std::vector<std::string> argv = {fs::join(BREVORA_BINARY_DIR, "src/brevora"), "--serve", "--port", "0"};
  argv.insert(argv.end(), args.begin(), args.end());
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  // The child inherits this process's environment unchanged.
  if (::posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, cargv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string line;
  char c;
  while (pid_ > 0) {
    pollfd p{out[0], POLLIN, 0};
    // Reads one byte at a time until a newline, end of output, an error, or 20 s with nothing to
    // read, so only the first line is kept.
    if (::poll(&p, 1, 20000) <= 0 || ::read(out[0], &c, 1) != 1 || c == '\n') break;
    line += c;
  }
  ::close(out[0]);
  std::size_t at = line.find("127.0.0.1:");
  std::size_t key_at = line.find("#key=");
  // Without both markers the port stays 0, and started() reports false.
  if (at != std::string::npos && key_at != std::string::npos) {
    port_ = std::atoi(line.c_str() + at + 10);
    key_ = line.substr(key_at + 5);
  }
}

Served::~Served() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
  }
}

double median(std::vector<double>& samples) { return percentile(samples, 50); }

double percentile(std::vector<double>& samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  // Nearest rank is ceil(p/100 * n): with p = 50 and n = 5 that is ceil(2.5) = 3, so samples[2],
  // the middle; with n = 4 it is 2, so samples[1], the lower middle.
  std::size_t rank = static_cast<std::size_t>(std::ceil(p / 100.0 * samples.size()));
  // A p of 0 gives rank 0, which is raised to 1 so the result is the minimum; the std::min below
  // caps p above 100 at the maximum.
  if (rank == 0) rank = 1;
  return samples[std::min(rank, samples.size()) - 1];
}

}  // namespace brevora::bench
