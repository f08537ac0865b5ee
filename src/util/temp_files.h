#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "util/result.h"
#include "util/write_scope.h"

// The temporary files and folders that stand in for a file or folder while
// it is built: their one naming rule, ".<target>.<12 lower-case hex>.tmp"
// beside the target, and the lock that tells a running build from one that
// a kill cut short.
//
// Whoever builds under such a name holds an exclusive advisory lock (flock)
// on it until the entry is renamed into place or removed; the kernel drops
// the lock when the process dies. An entry of our naming that nobody holds
// is abandoned, and the next write of its target may remove it. On a file
// system that keeps no locks, builds go on unlocked and nothing is removed.
//
// Any thread may call these functions.

namespace brevora::temp_files {

// The temporary name for `target` (a file or folder name) with `token`.
std::string name_of(std::string_view target, std::string_view token);

// A temporary name for `target` with a fresh random token.
[[nodiscard]] Result<std::string> fresh_name(std::string_view target);

// True when `name` follows the naming rule for `target`.
bool is_temporary_of(std::string_view name, std::string_view target);

// True when `name` follows the naming rule for some target: listings and
// the index skip such entries.
bool is_temporary(std::string_view name);

// A lock on a temporary entry, released when this goes.
class Held {
 public:
  Held() = default;
  Held(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  Held(Held&& other) noexcept;
  Held& operator=(Held&& other) noexcept;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held();

  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// Locks the entry just created as `name` in the folder `at` (a descriptor,
// O_PATH will do) through its descriptor `fd`, and checks that the name
// still leads to it. False when a sweep removed it first: make another.
bool hold(int at, const std::string& name, int fd);

// Creates a temporary file for `target` in the folder `at` (write-only,
// O_EXCL, following no link, with `mode`), held as hold() says; its name
// goes to `name`. Fails with the operating system's text.
[[nodiscard]] Result<int> create_file(int at, std::string_view target, mode_t mode, std::string& name);

// Holds the temporary entry at `path` (a file or folder made by the caller
// under a name of our rule); one that its maker may not read goes unheld.
// Fails with the operating system's text.
[[nodiscard]] Result<Held> hold_path(const std::string& path);

// Renames the temporary entry `from` to `to` unless something is at `to`
// already ("File exists (os error 17)"); a folder never replaces another.
// Both names are taken relative to their folders' descriptors, opened down
// their resolved paths in `scope` (see fs::rename), so a folder swapped for a link
// after the check fails the rename instead of leading it out of the project.
// Fails with the scope's refusal or the operating system's text.
[[nodiscard]] Result<void> rename_into_place(const fs::WriteScope& scope, const std::string& from,
                                             const std::string& to);

// Calls `remove` with the path of each abandoned temporary entry of
// `target` in `folder` (file or folder), holding it meanwhile so that no new
// build can take it. Entries that cannot be opened are left alone.
void for_each_abandoned(const std::string& folder, std::string_view target,
                        const std::function<void(const std::string& path)>& remove);

// Removes the abandoned temporary files of `target` in the folder `at` (a
// descriptor, O_PATH will do). Failures are ignored.
void remove_abandoned_at(int at, std::string_view target);

}  // namespace brevora::temp_files
