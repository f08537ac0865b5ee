#pragma once

#include <cstddef>
#include <string>

#include "util/result.h"
#include "util/write_scope.h"

// Removal of folder trees through their folders' descriptors, never following a link inside; any thread may call these.

namespace brevora::fs {

// How a removal goes about a tree.
struct TreeRemoval {
  // A folder the process owns but may not list, enter or change (one
  // extracted read-only from an archive) first gets the owner's read, write
  // and search bits, set through its descriptor once it is known to be the
  // folder the listing found. Without it such a folder stops the removal with
  // the system's error (root is never stopped).
  bool unlock_owned = false;
  // Up to this many threads empty the folders three levels down side by side
  // first: freeing a file's blocks mostly waits on the journal. The first
  // failure is answered.
  std::size_t threads = 1;
};

// Removes the folder at `path` with all in it, reached as remove_dir() does;
// a failure leaves what was not removed yet.
[[nodiscard]] Result<void> remove_dir_all(const WriteScope& scope, const std::string& path);

// remove_dir_all(scope, path), going about the tree as `how` says. A link at
// `path` fails with ENOTDIR.
[[nodiscard]] Result<void> remove_dir_all(const WriteScope& scope, const std::string& path, const TreeRemoval& how);

// remove_entry() of the entry `name` in the open folder `folder` (O_PATH will
// do), a folder going as `how` says: for a caller that holds the folder open,
// so that nothing on the way to it is looked up again.
[[nodiscard]] Result<void> remove_entry_in(int folder, const std::string& name, const TreeRemoval& how);

// Removes what stands at `path` without following a link there: a non-folder
// (a link included) is unlinked, a folder goes as remove_dir_all(scope, path).
// Fails with the system's error, "No such file or directory (os error 2)"
// when nothing is there.
[[nodiscard]] Result<void> remove_entry(const WriteScope& scope, const std::string& path);

}  // namespace brevora::fs
