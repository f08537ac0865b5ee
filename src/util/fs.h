#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace brevora::fs {

// The text of a failed read of a file that is not UTF-8.
inline constexpr const char* kInvalidUtf8 = "stream did not contain valid UTF-8";

// "<strerror(err)> (os error <err>)", e.g. "No such file or directory (os error 2)".
std::string os_error_text(int err);

// os_error_text(errno).
std::string last_os_error();

// Joins two paths: a "/" is inserted unless `a` is empty or already ends with
// one. An absolute `b` replaces `a` entirely.
std::string join(std::string_view a, std::string_view b);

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

// Reads a whole file. read_text also requires valid UTF-8.
Result<std::string> read_bytes(const std::string& path);
Result<std::string> read_text(const std::string& path);

// Writes a whole file in place: opened for writing, created (0666 before the
// umask) when missing, truncated otherwise. Creates no parent folder.
Result<void> write(const std::string& path, std::string_view content);

// Replaces a file atomically: writes a temporary file in the same folder,
// flushes it to disk and renames it over `path`, keeping the old file's
// permission bits (0666 before the umask for a new file). A failure leaves the
// old file whole and removes the temporary file.
Result<void> write_atomic(const std::string& path, std::string_view content);

// Creates a folder and all missing parents, 0777 before the umask. An
// existing folder is success; an existing non-folder is an error.
Result<void> create_dir_all(const std::string& path);

// Removes a file or a symbolic link (never what it points to).
Result<void> remove_file(const std::string& path);
// Removes an empty folder.
Result<void> remove_dir(const std::string& path);
// Removes a folder and everything in it. Symbolic links inside are unlinked,
// never followed. A link at `path` itself is an error (ENOTDIR).
Result<void> remove_dir_all(const std::string& path);

Result<void> rename(const std::string& from, const std::string& to);

// Copies a regular file's bytes (the target created or truncated, 0666
// before the umask).
Result<void> copy_file(const std::string& from, const std::string& to);

// Modification time in whole seconds since the Unix epoch (follows links).
Result<int64_t> modified_seconds(const std::string& path);

struct DirEntry {
  std::string name;  // raw bytes of the entry's name
  std::string path;  // join(folder, name)
};

// The entries of a folder in the order the system yields them, without "."
// and "..". An entry that cannot be read is skipped. Fails when the folder
// cannot be opened.
Result<std::vector<DirEntry>> list_dir(const std::string& path);

// The process's working directory.
Result<std::string> current_dir();

// The canonical absolute path (links resolved); fails when missing.
Result<std::string> canonical(const std::string& path);

// Identity of a file for cycle checks: device and inode (follows links).
struct FileId {
  uint64_t dev = 0;
  uint64_t ino = 0;
  bool operator==(const FileId&) const = default;
};
Result<FileId> file_id(const std::string& path);

}  // namespace brevora::fs
