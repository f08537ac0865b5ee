#pragma once

#include <string>

#include "util/result.h"
#include "util/write_scope.h"

// Copies of files and folder trees, and the moves of folders that fall back to a copy where the system refuses the rename.

namespace brevora::fs {

// Copies a regular file's bytes (the target created or truncated, 0666
// before the umask).
[[nodiscard]] Result<void> copy_file(const std::string& from, const std::string& to);

// Copies a folder tree: creates `target` with missing parents, then copies
// every entry (folders recursively; anything else, links followed, as file
// content with its permission bits). Stops at the first I/O error, keeping
// what was copied.
[[nodiscard]] Result<void> copy_dir_recursive(const std::string& source, const std::string& target);

// Where a move_directory(scope, source, target, via) that falls back to a
// copy keeps its two halves until it is done: names that no listing shows,
// `copy` in a folder of the target's file system from which it can be
// renamed to the target, `moving` in a folder of the source's file system.
struct MoveStops {
  std::string copy;
  std::string moving;
};

// Moves a folder at the resolved paths of `source` and `target` in `scope`: one rename, or,
// where the system refuses it for lack of permission or across file
// systems, a copy at via.copy (links copied as links, what they point at
// never read; any other entry that is neither a folder nor a regular file
// fails the copy), made durable; then the source is renamed to via.moving,
// the copy to `target`, and only then the source is removed, each rename on
// disk before the next step. A failure up to the copy's place being on
// disk removes the copy and leaves the source at its place; after a later
// failure, the target exists and only the removal of the source failed. A kill
// leaves the source at its place or at via.moving, the copy at via.copy or
// at `target`: finish_move() finishes or undoes it. Refuses with "File exists
// (os error 17)" while something stands at via.copy or via.moving.
[[nodiscard]] Result<void> move_directory(const WriteScope& scope, const std::string& source,
                                          const std::string& target, const MoveStops& via);

// Finishes a move_directory(scope, source, target, via) that was cut short:
// when its source waits at via.moving, it is removed if its copy has taken
// the target's place, and otherwise renamed back to `source` (unless
// something stands there now: then both stay). Then whatever stands at
// via.copy is removed. Nothing there: nothing to do. Fails with the
// system's error.
[[nodiscard]] Result<void> finish_move(const WriteScope& scope, const std::string& source,
                                       const std::string& target, const MoveStops& via);

}  // namespace brevora::fs
