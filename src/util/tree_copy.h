#pragma once

#include <string>
#include <string_view>

#include "util/result.h"
#include "util/write_scope.h"

// Copies of files and folder trees, and moves of folders that fall back to a copy; any thread may call these.

namespace brevora::fs {

// Copies a regular file's bytes, the target created or truncated (0666 before
// the umask).
[[nodiscard]] Result<void> copy_file(const std::string& from, const std::string& to);

// Creates `target` with its missing parents and copies every entry of
// `source` into it: folders recursively, anything else (links followed) as a
// file with its permission bits. Stops at the first error, keeping what was
// copied.
[[nodiscard]] Result<void> copy_dir_recursive(const std::string& source, const std::string& target);

// Where a move_directory() that falls back to a copy keeps its two halves,
// under names no listing shows: `copy` on the target's file system, in a
// folder it can be renamed from to the target; `moving` on the source's.
struct MoveStops {
  std::string copy;
  std::string moving;
};

// Moves the folder `source` to `target` in `scope` with one rename or, where
// the system refuses it (permission, another file system), copies the tree
// to via.copy (links as links; any entry that is no folder, file or link
// fails the copy) and syncs it, renames the source to via.moving and the copy
// to `target`, each rename on disk before the next, then removes the source.
// A failure before the copy is on disk at `target` leaves the source where it
// was and no copy; after that only the source's removal can fail. An
// interrupted move is finished or undone by finish_move().
// Refuses with "File exists (os error 17)" while anything is at via.copy or
// via.moving.
[[nodiscard]] Result<void> move_directory(const WriteScope& scope, const std::string& source,
                                          const std::string& target, const MoveStops& via);

// Finishes or undoes an interrupted move_directory(): a source waiting at
// via.moving is removed if its copy has reached `target`, and otherwise
// renamed back to `source`, or, when something has been made there since,
// which stays, to recovered_name() of the source's name beside it (the
// first one free); then whatever is at via.copy is removed. Fails with the
// system's error.
[[nodiscard]] Result<void> finish_move(const WriteScope& scope, const std::string& source,
                                       const std::string& target, const MoveStops& via);

// "<name>-recovered" for n = 1, "<name>-recovered-<n>" for a higher n.
std::string recovered_name(std::string_view name, int n);

}  // namespace brevora::fs
