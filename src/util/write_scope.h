#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

// Where the writes of one operation may go, and the writes, removals and renames of one entry through it.

namespace brevora::fs {

// Where the writes of one operation may go.
//
// A project's writes stay inside the real path of the project folder or of
// its openspec/ folder (a linked openspec/ shared between projects stays
// usable): a write whose way passes through a link leading anywhere else
// fails with "<link> is a link that leads outside the project" and touches
// nothing. Links that stay inside are followed. The per-user files follow
// their links wherever they lead.
class WriteScope {
 public:
  // No bounds: for the per-user files.
  static WriteScope anywhere();
  // Bounded by `project_path` and its openspec/ folder, wherever they lie.
  static WriteScope project(const std::string& project_path);
  // The scope of a file named by its full path: bounded by every project the
  // path could belong to, each folder that the path continues with an
  // "openspec" component, so a write passes every one's bounds (a folder
  // named "openspec" inside a project may be another project's, or a link
  // posing as one). A path without one is no project's file and gets
  // anywhere().
  static WriteScope of_file(const std::string& file_path);

  // The real path a write to `path` reaches: every link on the way
  // resolved, a dangling link at the end standing for its target (whose
  // folder must exist: otherwise the system's error). Missing components
  // are kept as they are.
  [[nodiscard]] Result<std::string> resolve(const std::string& path) const;

 private:
  // One project's bounds.
  struct Bounds {
    std::string project;             // as given, absolute
    std::vector<std::string> roots;  // real paths

    bool inside(const std::string& real) const;
    // Whether the link at `link`, on the way to `path`, must stay inside:
    // the links on the way to the project itself place it, they are not its.
    bool checks_link(const std::string& path, const std::string& link) const;
  };

  std::vector<Bounds> bounds_;  // empty for anywhere()
};

// Replaces a file atomically at its resolved path in `scope` (a link stays and its
// target is written): writes a temporary file in the same folder, flushes it
// to disk and renames it over the file, keeping the old file's permission
// bits (0666 before the umask for a new file). A failure leaves the old file
// whole and removes the temporary file. The write goes down the resolved path from
// "/" through folder descriptors, following no link: a link swapped in on the
// way after the path was resolved fails the write, it never redirects it.
// A path that ends in "/" fails with "Not a directory (os error 20)".
[[nodiscard]] Result<void> replace(const WriteScope& scope, const std::string& path, std::string_view content);

// replace() without bounds, for the per-user files.
[[nodiscard]] Result<void> write_atomic(const std::string& path, std::string_view content);

// create_dir_all, remove_file, remove_dir and rename below, at the resolved path
// of each path in `scope`. create_dir_all goes down it as replace()
// does. The others act on the entry a path names (a link itself, never its
// target) relative to the descriptor of its folder, opened down that folder's
// resolved path as replace() does, so a link swapped in on the way after the check
// fails the call instead of leading it out of the project.
[[nodiscard]] Result<void> create_dir_all(const WriteScope& scope, const std::string& path);
[[nodiscard]] Result<void> remove_file(const WriteScope& scope, const std::string& path);
[[nodiscard]] Result<void> remove_dir(const WriteScope& scope, const std::string& path);
[[nodiscard]] Result<void> rename(const WriteScope& scope, const std::string& from, const std::string& to);

}  // namespace brevora::fs
