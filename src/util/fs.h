#pragma once

#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

// File-system access for every subsystem: path pieces, existence tests, bounded reads and plain writes.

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

// Creates a folder and all missing parents, 0777 before the umask. An
// existing folder is success; an existing non-folder is an error.
[[nodiscard]] Result<void> create_dir_all(const std::string& path);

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
