#pragma once

#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

// File-system access for every subsystem: bounded reads, atomic replacement, writes kept inside the project.

namespace brevora::fs {

// The text of a failed read of a file that is not UTF-8.
inline constexpr const char* kInvalidUtf8 = "stream did not contain valid UTF-8";

// The refusal of a path that holds a NUL byte. The system would cut such a
// path at the NUL and reach another file, so every function below that
// touches the file system refuses it (the existence tests answer false)
// before anything is done.
inline constexpr const char* kNulInPath = "Invalid path: contains a NUL character";

// Files read whole are refused above this size.
inline constexpr uint64_t kReadLimit = 64ull << 20;

// Fails with kNulInPath when `path` holds a NUL byte.
[[nodiscard]] Result<void> check_path(std::string_view path);

// "<strerror(err)> (os error <err>)", e.g. "No such file or directory (os error 2)".
std::string os_error_text(int err);

// The operating system's error `err`: os_error_text(err), carrying `err`
// (Error::os_error()). Every function below that fails with an OS error
// fails with one of these.
Error os_error(int err);

// os_error(errno).
Error last_os_error();

// Joins two paths: a "/" is inserted unless `a` is empty or already ends with
// one. An absolute `b` replaces `a` entirely.
std::string join(std::string_view a, std::string_view b);

// True when `name` can stand for one folder directly below its parent: not
// empty, not "." or "..", and free of "/", "\" and NUL. Every change id,
// archived id and capability name is checked with it before it is joined to
// a path.
bool is_plain_name(std::string_view name);

// Path pieces, byte-wise on "/": the last component ("" for "/" or ""), the
// path without it ("" when there is none), the last component's extension
// without the dot ("" when none; a leading dot does not start one), and the
// last component without its extension.
std::string file_name(std::string_view path);
std::string parent(std::string_view path);
std::string extension(std::string_view path);
std::string file_stem(std::string_view path);

// Existence tests follow symbolic links; a dangling link counts as missing.
bool exists(const std::string& path);
bool is_dir(const std::string& path);
bool is_file(const std::string& path);
// True when something, a dangling link included, is at `path` (lstat).
bool lexists(const std::string& path);
bool is_symlink(const std::string& path);

// Reads a whole file, at a path of any length. read_text also requires
// valid UTF-8. The file is opened without blocking and must be a regular
// file: a folder fails with "Is a directory (os error 21)", anything else
// (a FIFO, a device, a socket) with "<path> is not a regular file", one
// above kReadLimit with
// "<path> is too large (N bytes; the limit is 64 MiB)".
[[nodiscard]] Result<std::string> read_bytes(const std::string& path);
[[nodiscard]] Result<std::string> read_text(const std::string& path);

// Writes a whole file in place: opened for writing, created (0666 before the
// umask) when missing, truncated otherwise. Creates no parent folder. A crash
// midway leaves the file cut short, so a user's file goes through replace().
[[nodiscard]] Result<void> write(const std::string& path, std::string_view content);

// Where the writes of one operation may land.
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
  [[nodiscard]] Result<std::string> landing(const std::string& path) const;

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

// Replaces a file atomically at its landing in `scope` (a link stays and its
// target is written): writes a temporary file in the same folder, flushes it
// to disk and renames it over the file, keeping the old file's permission
// bits (0666 before the umask for a new file). A failure leaves the old file
// whole and removes the temporary file. The write goes down the landing from
// "/" through folder descriptors, following no link: a link swapped in on the
// way after the landing was worked out fails the write, it never redirects it.
// A path that ends in "/" fails with "Not a directory (os error 20)".
[[nodiscard]] Result<void> replace(const WriteScope& scope, const std::string& path, std::string_view content);

// replace() without bounds, for the per-user files.
[[nodiscard]] Result<void> write_atomic(const std::string& path, std::string_view content);

// create_dir_all, remove_file, remove_dir, remove_dir_all, rename and
// move_directory below, at the landing of each path in `scope`. create_dir_all
// goes down the landing as replace() does. The others act on the entry a
// path names (a link itself, never its target) relative to the descriptor of
// its folder, opened down that folder's landing as replace() does, so a link
// swapped in on the way after the check fails the call instead of leading it
// out of the project. A tree is removed or copied through the descriptors of
// its folders, at any depth, never following a link inside it.
[[nodiscard]] Result<void> create_dir_all(const WriteScope& scope, const std::string& path);
[[nodiscard]] Result<void> remove_file(const WriteScope& scope, const std::string& path);
[[nodiscard]] Result<void> remove_dir(const WriteScope& scope, const std::string& path);
[[nodiscard]] Result<void> remove_dir_all(const WriteScope& scope, const std::string& path);
[[nodiscard]] Result<void> rename(const WriteScope& scope, const std::string& from, const std::string& to);

// Where a move_directory(scope, source, target, via) that falls back to a
// copy keeps its two halves until it is done: names that no listing shows,
// `copy` in a folder of the target's file system from which it can be
// renamed to the target, `moving` in a folder of the source's file system.
struct MoveStops {
  std::string copy;
  std::string moving;
};

// Moves a folder at the landings of its paths in `scope`: one rename, or,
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

// Removes what stands at `path` without following a link there: a link (or
// any other entry that is no folder) is unlinked and its target stays; a
// folder goes with everything in it, as remove_dir_all(scope, path). Fails
// with the I/O error's text, "No such file or directory (os error 2)" when
// nothing is there. Any thread may call it.
[[nodiscard]] Result<void> remove_entry(const WriteScope& scope, const std::string& path);

// Creates a folder and all missing parents, 0777 before the umask. An
// existing folder is success; an existing non-folder is an error.
[[nodiscard]] Result<void> create_dir_all(const std::string& path);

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

// remove_dir_all(scope, path) going about the tree as `how` says. A link at
// `path` itself is an error (ENOTDIR).
[[nodiscard]] Result<void> remove_dir_all(const WriteScope& scope, const std::string& path, const TreeRemoval& how);

// Removes the entry `name` in the folder open as `folder` (a descriptor,
// O_PATH will do) without following a link there, as remove_entry() does; a
// folder goes as `how` says. For a caller that holds the folder open
// already, so that nothing on the way to it is looked up again.
[[nodiscard]] Result<void> remove_entry_in(int folder, const std::string& name, const TreeRemoval& how);

// Copies a regular file's bytes (the target created or truncated, 0666
// before the umask).
[[nodiscard]] Result<void> copy_file(const std::string& from, const std::string& to);

// Copies a folder tree: creates `target` with missing parents, then copies
// every entry (folders recursively; anything else, links followed, as file
// content with its permission bits). Stops at the first I/O error, keeping
// what was copied.
[[nodiscard]] Result<void> copy_dir_recursive(const std::string& source, const std::string& target);

// Modification time in whole seconds since the Unix epoch (follows links),
// at a path of any length.
[[nodiscard]] Result<int64_t> modified_seconds(const std::string& path);

struct DirEntry {
  std::string name;  // raw bytes of the entry's name
  std::string path;  // join(folder, name)
};

// A folder's entries, walkable like the vector it holds.
struct DirListing {
  std::vector<DirEntry> entries;
  // Set when reading the folder failed part-way: `entries` then holds only
  // what came before. Listings that skip unreadable entries may ignore it;
  // whatever must see every entry (a copy, an archive) fails with it.
  std::optional<Error> stopped_early;

  auto begin() { return entries.begin(); }
  auto end() { return entries.end(); }
  auto begin() const { return entries.begin(); }
  auto end() const { return entries.end(); }
  std::size_t size() const { return entries.size(); }
  bool empty() const { return entries.empty(); }
};

// The entries of a folder in the order the system yields them, without "."
// and "..". Fails when the folder cannot be opened.
[[nodiscard]] Result<DirListing> list_dir(const std::string& path);

// The process's working directory.
[[nodiscard]] Result<std::string> current_dir();

// The canonical absolute path (links resolved); fails when missing.
[[nodiscard]] Result<std::string> canonical(const std::string& path);

// Identity of a file for cycle checks: device and inode (follows links).
struct FileId {
  uint64_t dev = 0;
  uint64_t ino = 0;
  bool operator==(const FileId&) const = default;
};
[[nodiscard]] Result<FileId> file_id(const std::string& path);

}  // namespace brevora::fs
