/*
 * Wraps syncfs(2) and fsync(2) so that callers can put earlier writes and folder entries on disk
 * before relying on them. Each path goes through fs::check_path before it is opened. The first
 * error stops the run and is returned.
 */
#include "util/durable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "util/fs.h"

namespace brevora::durable {

Result<void> sync_file_systems(const std::vector<std::string>& paths) {
  // Devices synced so far. A later path on one of them is still opened and checked, but not synced
  // again.
  std::vector<dev_t> done;
  for (const std::string& path : paths) {
    if (Result<void> ok = fs::check_path(path); !ok) return ok;
    // syncfs needs an open file of the file system, not an O_PATH one.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Err(fs::last_os_error());
    struct stat st;
    bool seen = false;
    int failed = 0;
    if (::fstat(fd, &st) != 0) {
      failed = errno;
    } else {
      // Two paths on one file system cost a single syncfs.
      for (dev_t dev : done) seen = seen || dev == st.st_dev;
      if (!seen && ::syncfs(fd) != 0) failed = errno;
    }
    ::close(fd);
    if (failed != 0) return Err(fs::os_error(failed));
    if (!seen) done.push_back(st.st_dev);
  }
  return {};
}

Result<void> sync_folder(int fd) {
  // A file system that cannot sync a folder (EINVAL) keeps its entries without one.
  if (::fsync(fd) != 0 && errno != EINVAL) return Err(fs::last_os_error());
  return {};
}

Result<void> sync_folder(const std::string& path) {
  if (Result<void> ok = fs::check_path(path); !ok) return ok;
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Err(fs::last_os_error());
  Result<void> synced = sync_folder(fd);
  ::close(fd);
  return synced;
}

Result<void> sync_folders(const std::vector<std::string>& folders, Missing missing) {
  std::set<std::string> done;
  for (const std::string& folder : folders) {
    // Duplicates are compared as strings, so two spellings of one folder are each synced.
    if (!done.insert(folder).second) continue;
    if (Result<void> ok = fs::check_path(folder); !ok) return ok;
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // kSkipped passes over only a folder that does not exist (ENOENT); any other open error still
    // fails.
    if (fd < 0 && errno == ENOENT && missing == Missing::kSkipped) continue;
    if (fd < 0) return Err(fs::last_os_error());
    Result<void> synced = sync_folder(fd);
    ::close(fd);
    if (!synced) return synced;
  }
  return {};
}

}  // namespace brevora::durable
