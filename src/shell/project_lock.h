#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "shell/command_table.h"
#include "util/result.h"

// The lock that lets one process at a time change a project. Called only on the command thread.

namespace brevora::shell {

// The answer of a command whose project another process kept locked for the
// whole wait.
inline constexpr const char* kProjectBusy = "Another Brevora is changing this project; try again";

// An exclusive flock on a descriptor of one project folder, released when
// destroyed. Every command that writes to a project takes it first: the
// command thread already runs commands one at a time, and the lock keeps a
// second process (another HOME, another user sharing the folder) from
// interleaving its steps with this one's. Nothing is created for the lock,
// so there is no file to replace or break, and every path that leads to the
// folder (a link, "..", a bind mount) reaches the same lock. The kernel
// drops the lock when its holder dies, so a killed process never leaves it
// taken. Locks on two open descriptors of one folder exclude each other even
// within one process, so nothing else in the program may flock a project
// folder.
class ProjectLock {
 public:
  // Locks the folder `project` (opened read-only, close-on-exec, following
  // links), waiting about one second for another holder before failing with
  // kProjectBusy. With no folder at `project` (a set-up may be about to make
  // it), or on a file system that refuses the lock (ENOLCK, EOPNOTSUPP), it
  // answers an empty lock and the command runs unlocked; any other failure to
  // open or lock the folder fails with the OS error text.
  [[nodiscard]] static Result<ProjectLock> take(const std::string& project);

  ProjectLock() = default;
  ProjectLock(ProjectLock&& other) noexcept;
  ProjectLock& operator=(ProjectLock&& other) noexcept;
  ProjectLock(const ProjectLock&) = delete;
  ProjectLock& operator=(const ProjectLock&) = delete;
  ~ProjectLock();

  // True when the folder is locked (false for an empty lock).
  bool held() const { return fd_ >= 0; }

 private:
  explicit ProjectLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The projects to lock before writing the file `file_path`: of the folders
// in the path that are followed by an "openspec" component (each could be
// the file's project), those that already have a data folder, or, when none
// has, the first of them. Empty when the path has no such component.
std::vector<std::string> projects_of_file(const std::string& file_path);

// Wraps a command's handler so that it first locks the project named by its
// argument `project_arg` (a path); when that fails, the call fails with the
// lock's error and nothing is done.
Handler changing_project(std::size_t project_arg, Handler handler);

// The same for a command that names a file (`file_arg`): it locks each of
// projects_of_file() in turn, outermost first.
Handler changing_file(std::size_t file_arg, Handler handler);

}  // namespace brevora::shell
