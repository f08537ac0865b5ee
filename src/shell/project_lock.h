#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "shell/command_table.h"
#include "util/result.h"

// One process at a time changes a project: every command that writes to a
// project first takes an exclusive advisory lock (flock) on a descriptor of
// the project folder itself. Within one process the command thread already
// runs commands one at a time; the lock keeps a second process (another
// HOME, another user sharing the folder) from interleaving its steps with
// ours. Nothing is created for the lock, so there is no file to swap or
// break, and every path that leads to the folder (a link, "..", a bind
// mount) reaches the same lock. The kernel drops the lock when its holder
// dies, so a kill never leaves it held. Locks of two open descriptors of one
// folder exclude each other even within one process, so nothing else in the
// program may flock a project folder.

namespace brevora::shell {

// The answer of a command whose project another process kept locked for the
// whole wait.
inline constexpr const char* kProjectBusy = "Another Brevora is changing this project; try again";

// An exclusive hold on one project folder's lock, released when destroyed.
// Command thread only (each command holds it for its own run).
class ProjectLock {
 public:
  // Locks the folder `project` (opened read-only, close-on-exec, following
  // links). Another holder is waited for about one second; after that the
  // answer is kProjectBusy. With no folder at `project` (a set-up may have to
  // make it) and on a file system that refuses locks on it (ENOLCK,
  // EOPNOTSUPP) the hold is empty and the command runs unlocked, as it would
  // without this lock; any other failure to open or lock the folder is the
  // answer, with its operating-system text.
  [[nodiscard]] static Result<ProjectLock> take(const std::string& project);

  ProjectLock() = default;
  ProjectLock(ProjectLock&& other) noexcept;
  ProjectLock& operator=(ProjectLock&& other) noexcept;
  ProjectLock(const ProjectLock&) = delete;
  ProjectLock& operator=(const ProjectLock&) = delete;
  ~ProjectLock();

  // Whether the lock is held (false for an empty hold).
  bool held() const { return fd_ >= 0; }

 private:
  explicit ProjectLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The projects whose lock a write of the file `file_path` takes: of the
// folders that the path continues with an "openspec" component (each could be
// the project the file belongs to), those that already have a data folder,
// or, when none has, the first of them. Empty for a path without such a
// component: that file belongs to no project.
std::vector<std::string> projects_of_file(const std::string& file_path);

// A command row's handler that first locks the project named by its
// argument `project_arg` (a path) and answers kProjectBusy, with nothing
// done, when that fails.
Handler changing_project(std::size_t project_arg, Handler handler);

// The same for a command that names a file (`file_arg`): it locks each of
// projects_of_file() in turn, outermost first.
Handler changing_file(std::size_t file_arg, Handler handler);

}  // namespace brevora::shell
