#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "util/result.h"
#include "util/write_scope.h"

// Temporary files and folders that stand in for an entry while it is built, and their locks; any thread may call these.

namespace brevora::temp_files {

// ".<target>.<token>.tmp", the temporary name beside `target` (a file or
// folder name) with `token` (12 lower-case hex digits).
std::string name_of(std::string_view target, std::string_view token);

// A temporary name for `target` with a fresh random token.
[[nodiscard]] Result<std::string> fresh_name(std::string_view target);

// True when `name` is a temporary name for `target`.
bool is_temporary_of(std::string_view name, std::string_view target);

// True when `name` is a temporary name for some target: listings and the
// index skip such entries.
bool is_temporary(std::string_view name);

// An exclusive flock on a temporary entry while it is built, released when
// this goes or the process dies. An unlocked one is abandoned: the next write
// of its target may remove it (where the file system keeps no locks, never).
class TempLock {
 public:
  TempLock() = default;
  TempLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  TempLock(TempLock&& other) noexcept;
  TempLock& operator=(TempLock&& other) noexcept;
  TempLock(const TempLock&) = delete;
  TempLock& operator=(const TempLock&) = delete;
  ~TempLock();

  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// Locks the entry just created as `name` in the folder `at` (O_PATH will do)
// through its descriptor `fd`, and checks that the name still leads to it.
// False when a sweep removed it first: make another.
bool lock_created(int at, const std::string& name, int fd);

// Creates a locked temporary file for `target` in the folder `at`
// (write-only, O_EXCL, following no link, with `mode`) and puts its name in
// `name`. Fails with the system's error.
[[nodiscard]] Result<int> create_file(int at, std::string_view target, mode_t mode, std::string& name);

// Locks the temporary entry at `path`, a file or folder the caller made under
// a temporary name; one the caller may not read stays unlocked. Fails with
// the system's error.
[[nodiscard]] Result<TempLock> lock_path(const std::string& path);

// Renames the temporary entry `from` to `to` unless something is at `to`
// ("File exists (os error 17)"), both at their resolved paths in `scope` as
// fs::rename does; a folder never replaces another. Fails with the scope's
// refusal or the system's error.
[[nodiscard]] Result<void> rename_into_place(const fs::WriteScope& scope, const std::string& from,
                                             const std::string& to);

// Calls `remove` with the path of each abandoned temporary entry of `target`
// in `folder`, locking it meanwhile so that no new build takes it. Entries
// that cannot be opened are left alone.
void for_each_abandoned(const std::string& folder, std::string_view target,
                        const std::function<void(const std::string& path)>& remove);

// Calls `remove` with the path of each abandoned temporary entry in
// `folder`, whatever its target, locking it meanwhile. Fails with the error
// of a listing that fails or stops part way, or with the first failure of
// `remove`; a missing folder holds none.
[[nodiscard]] Result<void> remove_each_abandoned(const std::string& folder,
                                                 const std::function<Result<void>(const std::string& path)>& remove);

// Removes the abandoned temporary files of `target` in the folder `at`
// (O_PATH will do), ignoring failures.
void remove_abandoned_at(int at, std::string_view target);

}  // namespace brevora::temp_files
