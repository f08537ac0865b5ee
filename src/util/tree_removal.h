#pragma once

#include <cstddef>
#include <string>

#include "util/result.h"
#include "util/write_scope.h"

// The removal of a folder tree through the descriptors of its folders, at any depth, never following a link inside it.

namespace brevora::fs {

// How a tree removal goes about a tree.
struct TreeRemoval {
  // Each folder that the process owns but may not list, enter or change (a
  // folder extracted read-only from an archive) first gets the owner's
  // read, write and search bits, set through the folder's own descriptor,
  // never through a link, once it is known to be the folder the listing
  // found. Without it such a folder stops the removal with the system's
  // error (root is never stopped).
  bool unlock_owned = false;
  // Up to this many threads empty the folders three levels down side by
  // side before the rest goes: freeing a file's blocks mostly waits on the
  // file system's journal. The first failure is answered.
  std::size_t threads = 1;
};

// Removes the folder at `path` with everything in it, at the resolved path of its
// folder in `scope` as remove_dir() does.
[[nodiscard]] Result<void> remove_dir_all(const WriteScope& scope, const std::string& path);

// remove_dir_all(scope, path) going about the tree as `how` says. A link at
// `path` itself is an error (ENOTDIR).
[[nodiscard]] Result<void> remove_dir_all(const WriteScope& scope, const std::string& path, const TreeRemoval& how);

// Removes the entry `name` in the folder open as `folder` (a descriptor,
// O_PATH will do) without following a link there, as remove_entry() does; a
// folder goes as `how` says. For a caller that holds the folder open
// already, so that nothing on the way to it is looked up again.
[[nodiscard]] Result<void> remove_entry_in(int folder, const std::string& name, const TreeRemoval& how);

// Removes what stands at `path` without following a link there: a link (or
// any other entry that is no folder) is unlinked and its target stays; a
// folder goes with everything in it, as remove_dir_all(scope, path). Fails
// with the I/O error's text, "No such file or directory (os error 2)" when
// nothing is there. Any thread may call it.
[[nodiscard]] Result<void> remove_entry(const WriteScope& scope, const std::string& path);

}  // namespace brevora::fs
