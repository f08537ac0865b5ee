#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

// Running child programs with captured output and a time limit; any thread may call these.

namespace brevora::process {

struct Options {
  // Working folder of the child; empty keeps the parent's.
  std::string cwd;
  // The child and everything it started (its process group) are killed with
  // SIGKILL when it runs longer than this.
  std::optional<std::chrono::milliseconds> time_limit;
  // Variables set (or, with std::nullopt, removed) in the child's
  // environment; everything else is inherited.
  std::map<std::string, std::optional<std::string>> env;
  // A descriptor that, once readable, kills the child and its group as the
  // time limit does (Output::cancelled); -1 for none. Watched, never read.
  int cancel_fd = -1;
};

struct Output {
  bool exited = false;     // ended through exit(); false when killed by a signal
  int exit_code = -1;      // valid when exited
  int signal = 0;          // valid when !exited
  bool timed_out = false;  // killed at the time limit
  bool cancelled = false;  // killed because Options::cancel_fd became readable
  std::string out;
  std::string err;
  bool success() const { return exited && exit_code == 0; }
};

// Runs argv[0] (no shell; found through PATH when it has no "/") with
// /dev/null as standard input, in a new process group, with no other
// descriptor of this process; standard output and error are captured apart,
// and once the child exits nothing waits for a grandchild holding the pipes.
// Fails with the system's error when the program cannot start, and with
// fs::kNulInPath, starting nothing, when an argument or the folder holds a NUL.
[[nodiscard]] Result<Output> run(const std::vector<std::string>& argv, const Options& options = {});

// The path of `name` found through `path_list` (a PATH value), or nullopt.
// A name with "/" is returned as it is when it is an executable file.
std::optional<std::string> find_program(const std::string& name, const std::string& path_list);

}  // namespace brevora::process
