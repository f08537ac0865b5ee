#pragma once

#include <string>
#include <string_view>

#include "util/layout.h"
#include "util/project_lock.h"
#include "util/result.h"
#include "util/write_scope.h"

// The project a command or an index session acts in, resolved once; locked only on the command thread, used on any.

namespace brevora {

// The folder a command's project path named when the command began, held
// open (and locked, where the command takes the lock) for the whole command,
// with the places of the project's layout below it. Every read and write of
// the command goes through root(), the held folder's own name, so a link on
// the way re-pointed or another folder put in its place meanwhile changes
// nothing the command reads or writes. Answers and texts name the project
// by path(), as the user gave it.
class Project {
 public:
  // Resolves `path` once and locks the folder it names as ProjectLock::take
  // does, failing as it fails. With no folder there (a set-up is about to
  // make it), root() is the path itself.
  [[nodiscard]] static Result<Project> lock(const std::string& path, LockWait wait = LockWait::kAboutASecond);

  // Resolves `path` once without locking the folder: for a command that
  // takes no lock (or writes only what may wait for a later call).
  static Project open(const std::string& path);

  Project(Project&&) noexcept = default;
  Project& operator=(Project&&) noexcept = default;

  // The path as the command was given it.
  const std::string& path() const { return path_; }
  // The name every call of the command reaches the project folder by.
  const std::string& root() const { return root_; }
  // Whether the project's lock is held.
  bool locked() const { return lock_.held(); }
  // Locks the folder open() resolved, as ProjectLock::lock() does.
  [[nodiscard]] Result<void> lock_now(LockWait wait) { return lock_.lock(wait); }

  // The layout below root().
  std::string at(std::string_view relative) const;
  std::string openspec() const { return layout::openspec(root_); }
  std::string changes() const { return layout::changes(root_); }
  std::string archive() const { return layout::archive(root_); }
  std::string specs() const { return layout::specs(root_); }
  std::string config() const { return layout::config(root_); }
  std::string data() const;

  // The bounds of the command's writes: the held folder and its openspec/.
  fs::WriteScope scope() const;

  // `error` with every path below root() named below path() instead, as the
  // user knows the project.
  Error shown(Error error) const;
  // `result`, its error shown as above.
  template <class T>
  Result<T> shown(Result<T> result) const {
    if (!result) return Err(shown(std::move(result.error())));
    return result;
  }

 private:
  Project(std::string path, ProjectLock lock);

  std::string path_;
  std::string root_;
  ProjectLock lock_;
};

}  // namespace brevora
