#pragma once


#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

// Path pieces, existence tests, bounded reads and plain writes for every subsystem; any thread may call these.

namespace brevora::fs {

// The text of a failed read of a file that is not UTF-8.
inline constexpr const char* kInvalidUtf8 = "stream did not contain valid UTF-8";

// The refusal of a path holding a NUL byte (the system would cut it there and
// reach another file): every file-system function in util/ refuses it before
// doing anything, and the existence tests answer false.
inline constexpr const char* kNulInPath = "Invalid path: contains a NUL character";

// Files read whole are refused above this size.
inline constexpr uint64_t kReadLimit = 64ull << 20;

// Fails with kNulInPath when `path` holds a NUL byte.
[[nodiscard]] Result<void> check_path(std::string_view path);

// "<strerror(err)> (os error <err>)", e.g. "No such file or directory (os error 2)".
std::string os_error_text(int err);

// os_error_text(err) as an Error carrying `err`: the failure of every
// file-system function here that fails with an OS error.
Error os_error(int err);

// os_error(errno).
Error last_os_error();

// The "/"-joined components of `path` after those of `root`, as their bytes
// are, or none when `path` does not continue `root` component by component.
// Empty and "." components count for nothing, but a "." that begins a
// relative path; an absolute path begins with the component "/".
std::optional<std::string> part_below(std::string_view root, std::string_view path);

// Joins two paths with one "/" between them; an absolute `b` replaces `a`.
std::string join(std::string_view a, std::string_view b);

// True when `name` can name one entry of a folder: not empty, not "." or "..",
// and free of "/", "\" and NUL. Ids and capability names pass it before they
// are joined to a path.
bool is_plain_name(std::string_view name);

// Path pieces, byte-wise on "/": the last component ("" for "/" or ""), the
// path without it, the last component's extension without the dot ("" when
// none; a leading dot starts none), and the last component without it.
std::string file_name(std::string_view path);
std::string parent(std::string_view path);
std::string extension(std::string_view path);
std::string file_stem(std::string_view path);

// Existence tests follow symbolic links; a dangling link counts as missing.
bool exists(const std::string& path);
bool is_dir(const std::string& path);
bool is_file(const std::string& path);
// True when anything, a dangling link included, is at `path`.
bool lexists(const std::string& path);
bool is_symlink(const std::string& path);

// Reads a whole regular file at a path of any length, without blocking;
// read_text also requires UTF-8. A folder fails with "Is a directory (os
// error 21)", other non-files with "<path> is not a regular file", a file
// above kReadLimit with "<path> is too large (N bytes; the limit is 64 MiB)".
[[nodiscard]] Result<std::string> read_bytes(const std::string& path);
[[nodiscard]] Result<std::string> read_text(const std::string& path);

// Writes a whole file in place, created (0666 before the umask) or truncated;
// creates no folder. An interrupted write leaves the file truncated, so a
// user's file goes through replace().
[[nodiscard]] Result<void> write(const std::string& path, std::string_view content);

// Creates a folder and its missing parents, 0777 before the umask. An
// existing folder is success, an existing non-folder an error.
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
  // Set when reading the folder failed part-way; `entries` holds what came
  // before. Listings may ignore it; whatever must see every entry (a copy, an
  // archive) fails with it.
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
