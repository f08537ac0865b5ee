#pragma once

#include <unistd.h>

#include <string>
#include <string_view>
#include <utility>

#include "util/result.h"
#include "util/tree_removal.h"
#include "util/write_scope.h"

// Descriptor helpers shared by the util file-system sources, not for other callers; any thread may call these.

namespace brevora::fs {

// A folder (or file) descriptor open for the *at calls, closed when this goes;
// -1 holds nothing.
class OpenFolder {
 public:
  explicit OpenFolder(int fd) : fd_(fd) {}
  OpenFolder(OpenFolder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OpenFolder& operator=(OpenFolder&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~OpenFolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  // Hands the descriptor over to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Writes all of `content` to `fd`, retrying interrupted calls. Fails with the
// system's error, part of the content written.
[[nodiscard]] Result<void> write_all(int fd, std::string_view content);

// The entry a path names: the descriptor of its folder, opened down the
// folder's resolved path in a write scope, and its name in that folder.
struct PlacedEntry {
  OpenFolder folder;
  std::string name;
};

// The PlacedEntry of `path` in `scope`. Fails with kNulInPath, the scope's
// refusal or the system's error; a path without a last component with
// "Invalid argument (os error 22)".
[[nodiscard]] Result<PlacedEntry> place_in_scope(const WriteScope& scope, const std::string& path);

// Removes the folder `name` below the open folder `parent` with everything in
// it, as remove_dir_all(scope, path, how) does; anything else there (a link
// included) fails with "Not a directory (os error 20)".
[[nodiscard]] Result<void> remove_tree_in(int parent, const std::string& name, const TreeRemoval& how);

// Copies the folder `from_name` below the open folder `from_parent` to
// `to_name` below `to_parent`, at any depth, with its files' permission bits
// and its links as links; any other entry that is no folder or regular file
// fails with "<name> is not a regular file".
[[nodiscard]] Result<void> copy_tree_in(int from_parent, const std::string& from_name, int to_parent,
                                        const std::string& to_name);

}  // namespace brevora::fs
