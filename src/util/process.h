#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

// Running child programs with captured output and a time limit.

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

// Runs argv[0] with the given arguments (no shell), found through PATH when
// it has no "/". The child gets /dev/null as standard input, a process group
// of its own and no descriptor of ours; standard output and error are
// captured separately and drained together, so neither pipe blocks. Once the
// child has exited, what is still buffered is read and nothing waits for an
// end of file that a grandchild may hold. Fails with the OS error text when
// the program cannot be started (e.g. "No such file or directory (os error 2)"),
// and with fs::kNulInPath, starting nothing, when an argument or the working
// folder holds a NUL.
[[nodiscard]] Result<Output> run(const std::vector<std::string>& argv, const Options& options = {});

// The path of `name` found through `path_list` (a PATH value), or nullopt.
// A name with "/" is returned as it is when it is an executable file.
std::optional<std::string> find_program(const std::string& name, const std::string& path_list);

}  // namespace brevora::process
