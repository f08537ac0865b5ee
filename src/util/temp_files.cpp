/*
 * Names, creates, locks and sweeps temporary entries called ".<target>.<token>.tmp" that stand
 * beside the entry they will replace. A builder holds an exclusive flock on its entry until it is
 * renamed into place. A sweep treats an entry as abandoned only when its own non-blocking flock
 * succeeds, and holds that lock while removing it. After locking, the builder's side checks by
 * device and inode that the name still leads to the locked entry, since a sweep may have removed
 * it meanwhile.
 */
#include "util/temp_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "util/fs.h"
#include "util/fs_descriptors.h"
#include "util/random.h"
#include "util/write_scope.h"

namespace brevora::temp_files {

namespace {

constexpr std::size_t kTokenBytes = 6;
constexpr std::size_t kTokenLength = 2 * kTokenBytes;
constexpr std::string_view kSuffix = ".tmp";

bool lower_hex(std::string_view token) {
  return std::all_of(token.begin(), token.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The target a temporary name stands for, or "" when the name follows no rule.
std::string_view target_of(std::string_view name) {
  constexpr std::size_t kFixed = 1 + 1 + kTokenLength + kSuffix.size();  // ".", ".", token, ".tmp"
  // Using <= rejects a name with an empty target, such as "..<token>.tmp".
  if (name.size() <= kFixed || name.front() != '.' || !name.ends_with(kSuffix)) return {};
  std::string_view token = name.substr(name.size() - kSuffix.size() - kTokenLength, kTokenLength);
  if (!lower_hex(token) || name[name.size() - kSuffix.size() - kTokenLength - 1] != '.') return {};
  // For ".spec.md.0123456789ab.tmp", 25 bytes long, kFixed is 18, so the target is the 7 bytes
  // after the leading dot: "spec.md".
  return name.substr(1, name.size() - kFixed);
}

bool same_entry(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

enum class Lock { kTaken, kBusy, kUnsupported };

// Takes the lock of a temporary entry at once, or not at all. Where the file
// system keeps no locks, a build goes on unlocked and no sweep takes its
// entries: nothing tells a running build from an abandoned one there.
Lock try_lock(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Lock::kTaken;
  return errno == EWOULDBLOCK ? Lock::kBusy : Lock::kUnsupported;
}

// O_NOFOLLOW keeps a link with a temporary name from leading elsewhere, O_NONBLOCK keeps a FIFO
// from stalling the open, and read access suffices for flock.
constexpr int kProbeFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

}  // namespace

std::string name_of(std::string_view target, std::string_view token) {
  return "." + std::string(target) + "." + std::string(token) + std::string(kSuffix);
}

Result<std::string> fresh_name(std::string_view target) {
  Result<std::string> token = random::hex_token(kTokenBytes);
  if (!token) return Err(token.error());
  return name_of(target, *token);
}

bool is_temporary_of(std::string_view name, std::string_view target) {
  // An empty target would match every name target_of refuses, so it is refused.
  return !target.empty() && target_of(name) == target;
}

bool is_temporary(std::string_view name) { return !target_of(name).empty(); }

TempLock::TempLock(TempLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

TempLock& TempLock::operator=(TempLock&& other) noexcept {
  // The swap hands this object's old descriptor to `other`, whose destructor closes it and drops
  // its lock.
  std::swap(fd_, other.fd_);
  std::swap(path_, other.path_);
  return *this;
}

TempLock::~TempLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool lock_created(int at, const std::string& name, int fd) {
  // Only a lock held elsewhere means a sweep got there first; without lock support the name check
  // still runs.
  if (try_lock(fd) == Lock::kBusy) return false;  // a sweep is removing it
  struct stat own, named;
  return ::fstat(fd, &own) == 0 && ::fstatat(at, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         same_entry(own, named);
}

Result<int> create_file(int at, std::string_view target, mode_t mode, std::string& name) {
  // A fresh token colliding with an existing name, or a sweep taking the new entry, costs a try;
  // eight are allowed.
  for (int attempt = 0; attempt < 8; ++attempt) {
    Result<std::string> fresh = fresh_name(target);
    if (!fresh) return Err(fresh.error());
    int fd = ::openat(at, fresh->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return Err(fs::last_os_error());
    if (lock_created(at, *fresh, fd)) {
      name = std::move(*fresh);
      return fd;
    }
    ::close(fd);
  }
  return Err(fs::os_error(EEXIST));
}

Result<TempLock> lock_path(const std::string& path) {
  int fd = ::open(path.c_str(), kProbeFlags);
  if (fd < 0 && errno == EACCES) return TempLock();  // unreadable to its maker: it goes on unlocked
  if (fd < 0) return Err(fs::last_os_error());
  TempLock held(fd, path);
  if (try_lock(fd) == Lock::kBusy) return Err(fs::os_error(EWOULDBLOCK));
  struct stat own, named;
  if (::fstat(fd, &own) != 0 || ::lstat(path.c_str(), &named) != 0) return Err(fs::last_os_error());
  // The name now leads to another entry, so the one locked is reported as not found.
  if (!same_entry(own, named)) return Err(fs::os_error(ENOENT));
  return held;
}

Result<void> rename_into_place(const fs::WriteScope& scope, const std::string& from, const std::string& to) {
  Result<fs::PlacedEntry> source = fs::place_in_scope(scope, from);
  if (!source) return Err(source.error());
  Result<fs::PlacedEntry> target = fs::place_in_scope(scope, to);
  if (!target) return Err(target.error());
  const int from_at = source->folder.fd(), to_at = target->folder.fd();
  const char* from_name = source->name.c_str();
  const char* to_name = target->name.c_str();
  // RENAME_NOREPLACE checks and renames in one step, so nothing can take the name `to` in between.
  if (::renameat2(from_at, from_name, to_at, to_name, RENAME_NOREPLACE) == 0) return {};
  // EINVAL or ENOSYS is taken as a kernel or file system without that rename; other errors, EEXIST
  // included, are returned.
  if (errno != EINVAL && errno != ENOSYS) return Err(fs::last_os_error());
  // A file system without the exclusive rename: a folder would replace an
  // empty one of that name, so the name is checked first.
  struct stat st;
  if (::fstatat(to_at, to_name, &st, AT_SYMLINK_NOFOLLOW) == 0) return Err(fs::os_error(EEXIST));
  if (::renameat(from_at, from_name, to_at, to_name) != 0) return Err(fs::last_os_error());
  return {};
}

void for_each_abandoned(const std::string& folder, std::string_view target,
                        const std::function<void(const std::string& path)>& remove) {
  Result<fs::DirListing> entries = fs::list_dir(folder);
  if (!entries) return;
  for (const fs::DirEntry& entry : *entries) {
    if (!is_temporary_of(entry.name, target)) continue;
    int fd = ::open(entry.path.c_str(), kProbeFlags);
    if (fd < 0) continue;
    // The lock taken here is held across `remove` and released by the close, so no builder reuses
    // the entry meanwhile.
    if (try_lock(fd) == Lock::kTaken) remove(entry.path);
    ::close(fd);
  }
}

Result<void> remove_each_abandoned(const std::string& folder,
                                  const std::function<Result<void>(const std::string& path)>& remove) {
  Result<fs::DirListing> entries = fs::list_dir(folder);
  if (!entries) return entries.error().is_not_found() ? Result<void>{} : Err(entries.error());
  // A partial listing would leave entries unswept, so its error is returned before anything is
  // removed.
  if (entries->stopped_early) return Err(*entries->stopped_early);
  for (const fs::DirEntry& entry : *entries) {
    if (!is_temporary(entry.name)) continue;
    int fd = ::open(entry.path.c_str(), kProbeFlags);
    if (fd < 0) continue;
    // A default Result<void> is success, so a busy entry, or one on a file system without locks,
    // is skipped.
    Result<void> removed;
    if (try_lock(fd) == Lock::kTaken) removed = remove(entry.path);
    ::close(fd);
    if (!removed) return removed;
  }
  return {};
}

void remove_abandoned_at(int at, std::string_view target) {
  // A fresh descriptor of the same folder is listed because closedir closes the one fdopendir
  // takes, and `at` must stay open.
  int listing = ::openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* dir = ::fdopendir(listing);
  if (!dir) {
    ::close(listing);
    return;
  }
  std::vector<std::string> names;
  while (struct dirent* entry = ::readdir(dir)) {
    if (is_temporary_of(entry->d_name, target)) names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  for (const std::string& name : names) {
    int fd = ::openat(at, name.c_str(), kProbeFlags);
    if (fd < 0) continue;
    struct stat st;
    // unlinkat without AT_REMOVEDIR cannot remove a folder, so only regular files are tried.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && try_lock(fd) == Lock::kTaken) {
      (void)::unlinkat(at, name.c_str(), 0);
    }
    ::close(fd);
  }
}

}  // namespace brevora::temp_files
