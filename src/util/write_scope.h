#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

// WriteScope and the writes, removals and renames of one entry through it; any thread may call these.

namespace brevora::fs {

// Where the writes of one operation may go. A project's writes stay inside
// the real paths of the project folder and of its openspec/ folder (so a
// linked openspec/ stays usable): a write through a link that leads anywhere
// else fails with "<link> is a link that leads outside the project" and
// touches nothing; links that stay inside are followed. The per-user files
// follow their links wherever they lead.
class WriteScope {
 public:
  // No bounds: for the per-user files.
  static WriteScope anywhere();
  // Bounded by `project_path` and its openspec/ folder, wherever they lie.
  static WriteScope project(const std::string& project_path);
  // Bounded by the folder open at `folder` (a descriptor that outlives the
  // scope) and its openspec/ folder. Paths name the folder as
  // held_folder_path(folder); the walk down to a write starts from the
  // descriptor itself, so a link re-pointed or a folder put in its place
  // later leads no write elsewhere. Texts name the folder `shown`.
  static WriteScope held(int folder, const std::string& shown);
  // The scope of a file named by its full path: bounded by every project it
  // could belong to (each folder the path continues with an "openspec"
  // component), or anywhere() when there is none.
  static WriteScope of_file(const std::string& file_path);

  // Bounds the writes by `other`'s bounds as well: a write must stay inside
  // both. `other` may hold folders, as held() does.
  void narrow(const WriteScope& other);

  // The real path a write to `path` reaches: every link on the way resolved,
  // a dangling link at the end standing for its target (whose folder must
  // exist), missing components kept as they are.
  [[nodiscard]] Result<std::string> resolve(const std::string& path) const;

  // The name by which this process reaches what resolve() gives for `path`:
  // through the held folder's descriptor where it lies below one, so that a
  // sync or a further call on it stays in that folder.
  [[nodiscard]] Result<std::string> reach(const std::string& path) const;

  // The descriptor of the held folder that the resolved path `real` lies
  // below (of the innermost, where several do), `rest` set to the part of
  // `real` below it; -1 (`rest` = `real`) when none holds it.
  int held_start(const std::string& real, std::string& rest) const;

 private:
  // One project's bounds.
  struct Bounds {
    std::string project;             // as given, absolute
    std::vector<std::string> roots;  // real paths
    int folder = -1;                 // held(): the project's descriptor, roots[0] its real path then
    std::string shown;               // held(): how texts name `project`

    bool inside(const std::string& real) const;
    // Whether the link at `link`, on the way to `path`, must stay inside: the
    // links on the way to the project itself only place it.
    bool checks_link(const std::string& path, const std::string& link) const;
  };

  // `real`, a resolved path, as the system is to reach it: through a held
  // folder's descriptor where it lies below one.
  std::string system_path(const std::string& real) const;
  // `path` as texts give it.
  std::string shown(const std::string& path) const;

  std::vector<Bounds> bounds_;  // empty for anywhere()
};

// "/proc/self/fd/<folder>": the name of the folder open at `folder` that
// every call of this process reaches it by, whatever its path is now.
std::string held_folder_path(int folder);

// Replaces the file at the resolved path of `path` in `scope` atomically (a
// link stays and its target is written): a temporary file in its folder, synced,
// then renamed over it with the old file's permission bits (0666 before the
// umask for a new file). The walk down from "/" follows no link, so a link
// swapped in after resolve() fails the write instead of redirecting it. On
// failure the old file is whole and no temporary file is left; a path ending
// in "/" fails with "Not a directory (os error 20)".
[[nodiscard]] Result<void> replace(const WriteScope& scope, const std::string& path, std::string_view content);

// replace() without bounds, for the per-user files.
[[nodiscard]] Result<void> write_atomic(const std::string& path, std::string_view content);

// These act at the resolved path in `scope`, walking down it as replace()
// does, so a link swapped in after the check fails the call instead of
// leading it out of the project. All but create_dir_all act on the entry
// itself (a link, never its target), through the descriptor of its folder.
[[nodiscard]] Result<void> create_dir_all(const WriteScope& scope, const std::string& path);
[[nodiscard]] Result<void> remove_file(const WriteScope& scope, const std::string& path);
[[nodiscard]] Result<void> remove_dir(const WriteScope& scope, const std::string& path);
[[nodiscard]] Result<void> rename(const WriteScope& scope, const std::string& from, const std::string& to);

// Opens the folder at the resolved path of `path` in `scope`, walking down it
// as replace() does, and returns its descriptor (O_PATH: for the *at calls and
// fstat only). The caller closes it.
[[nodiscard]] Result<int> open_folder(const WriteScope& scope, const std::string& path);

}  // namespace brevora::fs
