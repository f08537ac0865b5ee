#include "backup/staging_folder.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "util/durable.h"
#include "util/fs.h"
#include "util/random.h"
#include "util/tree_removal.h"

namespace brevora::backup {

namespace {

constexpr const char* kFolder = "openspec";
constexpr std::size_t kTokenBytes = 8;
constexpr std::size_t kRemovalThreads = 4;

bool refused(int err) { return err == EINVAL || err == ENOSYS; }

// Renames within one folder, never over an entry there: 0 or the system's
// error.
int rename_new(int folder, const char* from, const char* to) {
  if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return 0;
  if (!refused(errno)) return errno;
  struct stat st;
  if (::fstatat(folder, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return ::renameat(folder, from, folder, to) == 0 ? 0 : errno;
}

// Exchanges two names within one folder: 0 or the system's error. openspec/
// goes first: a watcher of the project folder then sees its name leave
// before it sees it come back with the new tree.
int exchange(int folder, const char* a, const char* b) {
  return ::renameat2(folder, a, folder, b, RENAME_EXCHANGE) == 0 ? 0 : errno;
}

// Whether an entry of any kind (a link not followed) has the name `name`.
bool entry_exists(int folder, const char* name) {
  struct stat st;
  return ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Opens a folder below `folder` (no link followed) and takes its lock when
// it is free: -1 when it is no folder or cannot be opened.
int open_locked(int folder, const char* name) {
  int fd = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) (void)::flock(fd, LOCK_EX | LOCK_NB);
  return fd;
}

// Whether a running import holds the lock of the folder `name`.
bool running_import_holds(int folder, const char* name) {
  int fd = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return busy;
}

}  // namespace

StagingFolder::StagingFolder(std::string project_path, std::string name, int project_fd, int folder_fd)
    : project_path_(std::move(project_path)),
      name_(std::move(name)),
      path_(fs::join(project_path_, name_)),
      project_fd_(project_fd),
      folder_fd_(folder_fd) {}

StagingFolder::StagingFolder(StagingFolder&& other) noexcept
    : project_path_(std::move(other.project_path_)),
      name_(std::move(other.name_)),
      path_(std::move(other.path_)),
      project_fd_(std::exchange(other.project_fd_, -1)),
      folder_fd_(std::exchange(other.folder_fd_, -1)),
      old_fd_(std::exchange(other.old_fd_, -1)),
      pending_(std::exchange(other.pending_, false)) {}

StagingFolder::~StagingFolder() {
  if (pending_) (void)remove_replaced(project_fd_, name_);
  for (int fd : {old_fd_, folder_fd_, project_fd_})
    if (fd >= 0) ::close(fd);
}

Result<StagingFolder> StagingFolder::create(const std::string& project_path) {
  if (!fs::is_dir(project_path))
    if (Result<void> r = fs::create_dir_all(project_path); !r) return Err(r.error());
  Result<std::string> token = random::hex_token(kTokenBytes);
  if (!token) return Err(token.error());
  std::string name = std::string(kStagingPrefix) + *token;
  int project = ::open(project_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (project < 0) return Err(fs::last_os_error());
  if (::mkdirat(project, name.c_str(), 0777) != 0) {
    std::string err = fs::last_os_error();
    ::close(project);
    return Err(err);
  }
  int folder = open_locked(project, name.c_str());
  if (folder < 0) {
    std::string err = fs::last_os_error();
    (void)::unlinkat(project, name.c_str(), AT_REMOVEDIR);
    ::close(project);
    return Err(err);
  }
  return StagingFolder(project_path, std::move(name), project, folder);
}

Result<bool> StagingFolder::swap_in() {
  if (!entry_exists(project_fd_, kFolder)) {
    if (int err = rename_new(project_fd_, name_.c_str(), kFolder)) return Err(fs::os_error_text(err));
    pending_ = false;
    return false;
  }
  old_fd_ = open_locked(project_fd_, kFolder);
  int err = exchange(project_fd_, kFolder, name_.c_str());
  if (err == 0) {
    pending_ = false;
    return true;
  }
  if (!refused(err)) return Err(fs::os_error_text(err));

  Result<std::string> token = random::hex_token(kTokenBytes);
  if (!token) return Err(token.error());
  std::string aside = std::string(kSetAsidePrefix) + *token;
  if (int e = rename_new(project_fd_, kFolder, aside.c_str())) return Err(fs::os_error_text(e));
  if (int e = rename_new(project_fd_, name_.c_str(), kFolder)) {
    (void)rename_new(project_fd_, aside.c_str(), kFolder);
    return Err(fs::os_error_text(e));
  }
  pending_ = false;
  // Under the staging name the old tree counts as a leftover, never as one
  // to put back, so the new tree's rename is on disk first; should the sync
  // or that rename fail it is removed where it stands.
  if (!durable::sync_folder(project_fd_) || rename_new(project_fd_, aside.c_str(), name_.c_str()) != 0) {
    name_ = aside;
    path_ = fs::join(project_path_, name_);
  }
  return true;
}

Result<void> StagingFolder::sync_swap() { return durable::sync_folder(project_fd_); }

Result<void> StagingFolder::remove() {
  pending_ = false;
  return remove_replaced(project_fd_, name_);
}

Result<void> remove_replaced(int project_fd, const std::string& name) {
  return fs::remove_entry_in(project_fd, name, {.unlock_owned = true, .threads = kRemovalThreads});
}

void recover_interrupted_import(const std::string& project_path) {
  int project = ::open(project_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (project < 0) return;
  std::vector<std::string> leftovers;
  if (Result<fs::DirListing> items = fs::list_dir(project_path)) {
    for (const fs::DirEntry& item : *items) {
      bool staging = item.name.starts_with(kStagingPrefix);
      bool aside = item.name.starts_with(kSetAsidePrefix);
      if ((!staging && !aside) || running_import_holds(project, item.name.c_str())) continue;
      if (aside && !entry_exists(project, kFolder) && rename_new(project, item.name.c_str(), kFolder) == 0) continue;
      leftovers.push_back(item.name);
    }
  }
  for (const std::string& name : leftovers) (void)remove_replaced(project, name);
  ::close(project);
}

}  // namespace brevora::backup
