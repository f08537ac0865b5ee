/*
 * Ties a project path to its ProjectLock and resolves places below root_, which is what
 * fs::held_folder_path gives for the held descriptor when the lock opened a folder, else the given
 * path. shown() maps root_ back to the user's path in error texts, and scope() bounds writes to
 * the held folder when there is one.
 */
#include "util/project.h"

#include <utility>

#include "util/data_folder.h"
#include "util/fs.h"
#include "util/text.h"

namespace brevora {

Project::Project(std::string path, ProjectLock lock) : path_(std::move(path)), lock_(std::move(lock)) {
  root_ = lock_.folder() >= 0 ? fs::held_folder_path(lock_.folder()) : path_;
}

Result<Project> Project::lock(const std::string& path, LockWait wait) {
  Result<ProjectLock> lock = ProjectLock::take(path, wait);
  if (!lock) return Err(std::move(lock.error()));
  return Project(path, std::move(*lock));
}

Project Project::open(const std::string& path) { return Project(path, ProjectLock::open_unlocked(path)); }

std::string Project::at(std::string_view relative) const { return fs::join(root_, std::string(relative)); }

std::string Project::data() const { return data_folder::path(root_); }

Error Project::shown(Error error) const {
  // When root_ is the given path, error texts already name the project as the user knows it.
  if (root_ == path_) return error;
  const std::string named = text::lossy_utf8(path_);
  for (std::size_t at = error.find(root_); at != std::string::npos; at = error.find(root_, at)) {
    const std::size_t end = at + root_.size();
    // "/proc/self/fd/4" is no part of "/proc/self/fd/45".
    if (end < error.size() && error[end] != '/') {
      at = end;
      continue;
    }
    error.replace(at, root_.size(), named);
    // Resuming after the inserted name keeps a path_ that contains root_ from being replaced
    // again.
    at += named.size();
  }
  return error;
}

fs::WriteScope Project::scope() const {
  if (lock_.folder() >= 0) return fs::WriteScope::held(lock_.folder(), path_);
  return fs::WriteScope::project(path_);
}

}  // namespace brevora
