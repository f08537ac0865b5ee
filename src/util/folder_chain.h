#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "util/fs.h"
#include "util/result.h"

// Walks down folder trees with a bounded number of descriptors open; any thread may call these, one at a time per chain.

namespace brevora::fs {

// How a folder is entered from the open folder above it.
struct EnterHow {
  // A link is followed; otherwise a link at the name fails with the system's
  // error.
  bool follow = false;
  // A folder the process owns but may not list, enter or change first gets
  // the owner's read, write and search bits, set on the folder itself once its
  // identity is checked.
  bool unlock = false;
  // The folder must be this one (found by an earlier listing): another one
  // fails with "No such file or directory (os error 2)", its mode untouched.
  std::optional<FileId> expect;
};

// Opens the folder `name` below the open folder `parent` for reading, as
// `how` says. The caller closes the descriptor.
[[nodiscard]] Result<int> open_folder_below(int parent, const std::string& name, const EnterHow& how);

// The names in an open folder in the order the system yields them, without
// "." and "..". The descriptor stays open, its position unmoved.
[[nodiscard]] Result<std::vector<std::string>> folder_names(int folder);

// A walk down from an open top folder and back up, one level at a time,
// with at most kOpenLevels descriptors open besides the top. A folder whose
// descriptor was closed is opened again on the way back (through ".." or by name from
// the top) and must be the same folder as before, or the walk fails with "No
// such file or directory (os error 2)".
class FolderChain {
 public:
  static constexpr std::size_t kOpenLevels = 32;

  // `top` stays the caller's, open while the chain lives.
  explicit FolderChain(int top);
  FolderChain(const FolderChain&) = delete;
  FolderChain& operator=(const FolderChain&) = delete;
  ~FolderChain();

  // The current folder's descriptor (the top's at depth 0), valid until the
  // next enter() or back_to().
  int fd() const { return levels_.back().fd; }
  // Levels below the top: 0 at the top.
  std::size_t depth() const { return levels_.size() - 1; }
  // The name the current folder was entered by ("" at the top).
  const std::string& name() const { return levels_.back().name; }
  // Whether the folder `id` is the top or on the way down to the current one
  // (a cycle of links would enter it again).
  bool on_chain(const FileId& id) const;

  // Enters the folder `name` below the current one.
  [[nodiscard]] Result<void> enter(const std::string& name, const EnterHow& how);
  // Goes back up to the folder `depth` levels below the top (no deeper than
  // the current one).
  [[nodiscard]] Result<void> back_to(std::size_t depth);

 private:
  struct Level {
    std::string name;
    FileId id;
    bool follow = false;
    int fd = -1;  // -1 once let go
  };

  std::vector<Level> levels_;
  std::size_t first_open_ = 1;  // levels from here down hold their descriptor
};

}  // namespace brevora::fs
