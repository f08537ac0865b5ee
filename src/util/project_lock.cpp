#include "util/project_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "util/fs.h"

namespace brevora {

namespace {

using Clock = std::chrono::steady_clock;

// How long a second process waits for the holder. Commands run one at a time
// on the command thread, so a longer wait would freeze every view.
constexpr auto kLongestWait = std::chrono::seconds(1);
constexpr auto kRetryStep = std::chrono::milliseconds(10);

// How a try for the lock ended.
enum class LockAttempt { kLocked, kBusy, kUnsupported, kFailed };

// Tries for the lock on `fd` until `deadline`; errno tells why on kFailed.
LockAttempt lock_until(int fd, Clock::time_point deadline) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return LockAttempt::kLocked;
    if (errno == EINTR) continue;
    if (errno == ENOLCK || errno == EOPNOTSUPP) return LockAttempt::kUnsupported;
    if (errno != EWOULDBLOCK) return LockAttempt::kFailed;
    if (Clock::now() >= deadline) return LockAttempt::kBusy;
    std::this_thread::sleep_for(kRetryStep);
  }
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

Result<ProjectLock> ProjectLock::take(const std::string& project, LockWait wait) {
  // A path cut short at a NUL would lock another folder; the command refuses
  // such a path itself.
  if (!fs::check_path(project)) return ProjectLock();
  const Clock::duration budget = wait == LockWait::kNone ? Clock::duration::zero() : Clock::duration(kLongestWait);
  const Clock::time_point deadline = Clock::now() + budget;
  for (;;) {
    // Read access is all a lock needs, so a second user who may only read
    // the project locks it too. The open follows links: every path that
    // leads to the folder reaches the same lock.
    int fd = ::open(project.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
    // No project folder: the command answers for it itself (or, setting up a
    // project, makes it), and there is nothing yet for a second process to
    // change alongside.
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) return ProjectLock();
    if (fd < 0) return Err(fs::last_os_error());
    ProjectLock hold(fd, true);
    switch (lock_until(fd, deadline)) {
      case LockAttempt::kLocked: break;
      case LockAttempt::kBusy: return Err(kProjectBusy);
      case LockAttempt::kUnsupported: hold.locked_ = false; return hold;
      case LockAttempt::kFailed: return Err(fs::last_os_error());
    }
    // A folder renamed away meanwhile and another made under its name (the
    // project replaced by hand) is locked by nothing: lock the one there now.
    struct stat opened, current;
    if (::fstat(fd, &opened) != 0) return Err(fs::last_os_error());
    if (::stat(project.c_str(), &current) != 0) return hold;  // gone: the command answers for that
    if (same_file(opened, current)) return hold;
    if (Clock::now() >= deadline) return Err(kProjectBusy);
  }
}

ProjectLock ProjectLock::open_unlocked(const std::string& project) {
  if (!fs::check_path(project)) return ProjectLock();
  int fd = ::open(project.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
  return fd < 0 ? ProjectLock() : ProjectLock(fd, false);
}

Result<void> ProjectLock::lock(LockWait wait) {
  if (fd_ < 0 || locked_) return {};
  const Clock::duration budget = wait == LockWait::kNone ? Clock::duration::zero() : Clock::duration(kLongestWait);
  switch (lock_until(fd_, Clock::now() + budget)) {
    case LockAttempt::kLocked: locked_ = true; return {};
    case LockAttempt::kBusy: return Err(kProjectBusy);
    case LockAttempt::kUnsupported: return {};
    case LockAttempt::kFailed: return Err(fs::last_os_error());
  }
  return {};
}

ProjectLock::ProjectLock(ProjectLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), locked_(std::exchange(other.locked_, false)) {}

ProjectLock& ProjectLock::operator=(ProjectLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    locked_ = std::exchange(other.locked_, false);
  }
  return *this;
}

// Closing the only descriptor of the open file releases the lock.
ProjectLock::~ProjectLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace brevora
