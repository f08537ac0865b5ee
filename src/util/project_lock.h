#pragma once

#include <string>

#include "util/result.h"

// The lock that lets one process at a time change a project. take() and lock() only on the command thread; open_unlocked() on any.

namespace brevora {

// The answer of a command whose project another process kept locked.
inline constexpr const char* kProjectBusy = "Another Brevora is changing this project; try again";

// How long take() waits for another holder.
enum class LockWait {
  kAboutASecond,  // a changing command: the holder usually ends within it
  kNone,          // a reading command's own small writes: they wait for a later call instead
};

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
// folder, and a function that takes the lock is never called by one that
// holds it.
class ProjectLock {
 public:
  // Locks the folder `project` (opened read-only, close-on-exec, following
  // links), waiting as `wait` says for another holder before failing with
  // kProjectBusy. With no folder at `project` (a set-up may be about to make
  // it), or on a file system that refuses the lock (ENOLCK, EOPNOTSUPP), it
  // answers an unheld lock and the command runs unlocked (still in the folder
  // it opened, when there is one); any other failure to
  // open or lock the folder fails with the OS error text.
  [[nodiscard]] static Result<ProjectLock> take(const std::string& project,
                                                LockWait wait = LockWait::kAboutASecond);

  // Opens the folder `project` as take() does, without locking it: for a
  // command that reads, or writes what may wait for a later call. Empty with
  // no folder there or a path take() refuses.
  static ProjectLock open_unlocked(const std::string& project);

  // Locks the folder open_unlocked() opened (nothing with no folder), waiting
  // as take() does: for a command that reads first and locks the same folder
  // for its writes. Fails as take() fails; on a file system that refuses the
  // lock it stays unheld.
  [[nodiscard]] Result<void> lock(LockWait wait);

  ProjectLock() = default;
  ProjectLock(ProjectLock&& other) noexcept;
  ProjectLock& operator=(ProjectLock&& other) noexcept;
  ProjectLock(const ProjectLock&) = delete;
  ProjectLock& operator=(const ProjectLock&) = delete;
  ~ProjectLock();

  // True when the folder is locked (false for an empty lock).
  bool held() const { return fd_ >= 0 && locked_; }
  // The descriptor of the folder take() opened, locked or on a file system
  // that refuses the lock (-1 with no folder): the one folder the command
  // acts in. It stays this object's.
  int folder() const { return fd_; }

 private:
  ProjectLock(int fd, bool locked) : fd_(fd), locked_(locked) {}
  int fd_ = -1;
  bool locked_ = false;
};

}  // namespace brevora
