/*
 * Walks down a tree of folders by descriptor, opening each level with openat relative to the one
 * above, so renames higher up do not redirect the walk. FolderChain keeps a stack of levels, each
 * holding its name, device-and-inode id, follow setting and descriptor. The top descriptor belongs
 * to the caller and is never closed here. Only the deepest kOpenLevels levels stay open. back_to()
 * reopens a level that was let go through "..", or else by walking from the top again and checking
 * each id.
 */
#include "util/folder_chain.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "util/fs.h"

namespace brevora::fs {

namespace {

// Device plus inode names a folder apart from the name it is reached by.
FileId id_of(const struct stat& st) { return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}; }

// A folder whose id differs from the expected one is reported as not existing, and its descriptor
// is closed.
Result<int> gone(int fd) {
  ::close(fd);
  return Err(os_error(ENOENT));
}

}  // namespace

Result<int> open_folder_below(int parent, const std::string& name, const EnterHow& how) {
  if (Result<void> ok = check_path(name); !ok) return Err(ok.error());
  const int nofollow = how.follow ? 0 : O_NOFOLLOW;
  struct stat st;
  if (!how.unlock) {
    int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | nofollow | O_CLOEXEC);
    if (fd < 0) return Err(last_os_error());
    // With how.expect set, a folder at the name whose id differs from the one recorded fails as
    // missing, for example one swapped in after a move.
    if (how.expect && (::fstat(fd, &st) != 0 || id_of(st) != *how.expect)) return gone(fd);
    return fd;
  }
  // A descriptor that names the folder itself, whatever its mode: the folder
  // is checked on it, and changed through it, so a folder swapped in at the
  // name after the check is never the one changed.
  int path_fd = ::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | nofollow | O_CLOEXEC);
  if (path_fd < 0) return Err(last_os_error());
  if (::fstat(path_fd, &st) != 0) {
    Error err = last_os_error();
    ::close(path_fd);
    return Err(err);
  }
  if (how.expect && id_of(st) != *how.expect) return gone(path_fd);
  // Only a folder this process owns that lacks full owner permission is changed. The chmod goes
  // through the /proc path because the descriptor is O_PATH, and its result is not checked.
  if (st.st_uid == ::geteuid() && (st.st_mode & S_IRWXU) != S_IRWXU)
    (void)::chmod(("/proc/self/fd/" + std::to_string(path_fd)).c_str(), (st.st_mode & 07777) | S_IRWXU);
  int fd = ::openat(path_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  Error err = fd < 0 ? last_os_error() : Error();
  ::close(path_fd);
  if (fd < 0) return Err(err);
  return fd;
}

Result<std::vector<std::string>> folder_names(int folder) {
  int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Err(last_os_error());
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    Error err = last_os_error();
    ::close(fd);
    return Err(err);
  }
  std::vector<std::string> names;
  while (true) {
    // errno is reset so that the end of the folder (null with errno 0) can be told from a read
    // error.
    errno = 0;
    struct dirent* e = ::readdir(dir);
    if (!e) break;
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  int err = errno;
  ::closedir(dir);
  if (err != 0) return Err(os_error(err));
  return names;
}

FolderChain::FolderChain(int top) {
  struct stat st;
  FileId id;
  if (::fstat(top, &st) == 0) id = id_of(st);
  // Level 0 is the caller's descriptor; its id is filled in only when fstat succeeds.
  levels_.push_back({"", id, false, top});
}

FolderChain::~FolderChain() {
  // Starts at 1: the top descriptor is the caller's to close.
  for (std::size_t i = 1; i < levels_.size(); ++i)
    if (levels_[i].fd >= 0) ::close(levels_[i].fd);
}

bool FolderChain::on_chain(const FileId& id) const {
  return std::any_of(levels_.begin(), levels_.end(), [&](const Level& level) { return level.id == id; });
}

Result<void> FolderChain::enter(const std::string& name, const EnterHow& how) {
  Result<int> opened = open_folder_below(fd(), name, how);
  if (!opened) return Err(opened.error());
  struct stat st;
  if (::fstat(*opened, &st) != 0) {
    Error err = last_os_error();
    ::close(*opened);
    return Err(err);
  }
  levels_.push_back({name, id_of(st), how.follow, *opened});
  // Once the open levels exceed kOpenLevels, the shallowest open one is closed and marked -1, and
  // first_open_ moves down, so levels from first_open_ to the end stay open.
  if (levels_.size() - first_open_ > kOpenLevels) {
    ::close(levels_[first_open_].fd);
    levels_[first_open_++].fd = -1;
  }
  return {};
}

Result<void> FolderChain::back_to(std::size_t depth) {
  // Pops until depth + 1 levels remain; depth 0 leaves only the top.
  while (levels_.size() > depth + 1) {
    Level& here = levels_.back();
    Level& up = levels_[levels_.size() - 2];
    // A folder let go is found again from the one below it when that one's
    // ".." is still it: one open a level, where the folders were not moved.
    if (up.fd < 0 && here.fd >= 0) {
      int fd = ::openat(here.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      struct stat st;
      if (fd >= 0 && ::fstat(fd, &st) == 0 && id_of(st) == up.id) {
        up.fd = fd;
        first_open_ = levels_.size() - 2;
      } else if (fd >= 0) {
        ::close(fd);
      }
    }
    if (here.fd >= 0) ::close(here.fd);
    levels_.pop_back();
  }
  // Nothing more is needed when only the top remains or the new deepest level is still open.
  if (levels_.size() == 1 || levels_.back().fd >= 0) return {};
  // Every folder below the top was let go: open the way again from the top,
  // keeping the deepest kOpenLevels.
  const std::size_t last = levels_.size() - 1;
  // With last 5 and kOpenLevels 3, levels 3 to 5 are kept open; with last 2 the kept range starts
  // at 1.
  const std::size_t keep_from = last + 1 > kOpenLevels ? last + 1 - kOpenLevels : 1;
  int at = levels_[0].fd;
  for (std::size_t i = 1; i <= last; ++i) {
    const Level& level = levels_[i];
    // Each level is opened again by its name and follow setting with its recorded id expected, so
    // a folder moved or replaced since then fails the walk.
    Result<int> next = open_folder_below(at, level.name, {level.follow, false, level.id});
    // The level above is closed once it has been used, unless it is the top or one of the kept
    // levels.
    if (i - 1 >= 1 && i - 1 < keep_from) ::close(at);
    if (!next) {
      // On failure the kept descriptors opened so far are closed and the chain falls back to the
      // top alone.
      for (std::size_t j = keep_from; j < i; ++j) ::close(levels_[j].fd);
      levels_.resize(1);
      first_open_ = 1;
      return Err(next.error());
    }
    at = *next;
    if (i >= keep_from) levels_[i].fd = at;
  }
  first_open_ = keep_from;
  return {};
}

}  // namespace brevora::fs
