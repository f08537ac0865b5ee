#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

// A new openspec/ built beside the old one and swapped in one step; for an import holding the project's lock, not thread-safe.
//
// Its names lie in the project folder, beside openspec/ and so on the same
// file system, where no listing, index walk or file watcher looks:
//   ".openspec-import-<hex>"    a new tree being extracted, or, once it has
//                               been swapped in, the old tree being removed;
//   ".openspec-previous-<hex>"  the old openspec/ moved aside between two
//                               renames, where the file system cannot
//                               exchange two names.
// An interruption therefore leaves the old or the new tree at openspec/, or,
// between those two renames only, the old one moved aside, which the next
// import puts back first.

namespace brevora::backup {

inline constexpr std::string_view kStagingPrefix = ".openspec-import-";
inline constexpr std::string_view kSetAsidePrefix = ".openspec-previous-";

class StagingFolder {
 public:
  // Creates an empty staging folder in the project folder (made with its
  // parents when missing), 0777 before the umask, locked so no other import
  // takes it for a leftover. Fails with the OS error text.
  [[nodiscard]] static Result<StagingFolder> create(const std::string& project_path);

  StagingFolder(StagingFolder&&) noexcept;
  StagingFolder& operator=(StagingFolder&&) = delete;
  // Removes the staging folder unless it was swapped in (a failed import
  // leaves no new tree), then closes the folders and releases the locks.
  ~StagingFolder();

  // The staging folder, open for reading; the tree is extracted below it.
  int fd() const { return folder_fd_; }
  // Where the staging folder stands: the new tree before swap_in(), the old
  // openspec/ after it.
  const std::string& path() const { return path_; }

  // Puts the staging folder at openspec/ and answers whether an old entry (a
  // folder or a link) stood there; it then stands at path(). The two names
  // are exchanged in one step, or, with no old entry, the staging folder is
  // renamed, never over something that appeared meanwhile. Where the file
  // system cannot exchange, openspec/ is moved aside and the staging folder
  // renamed in; if that rename fails the old one goes back. A failure leaves
  // openspec/ as it was.
  [[nodiscard]] Result<bool> swap_in();

  // Makes the swap durable (a sync of the project folder), so that the
  // removal of the old tree can never reach the disk without it.
  [[nodiscard]] Result<void> sync_swap();

  // Removes what stands at path(), as a replaced tree is removed.
  [[nodiscard]] Result<void> remove();

 private:
  StagingFolder(std::string project_path, std::string name, int project_fd, int folder_fd);

  std::string project_path_;
  std::string name_;
  std::string path_;
  int project_fd_ = -1;
  int folder_fd_ = -1;
  int old_fd_ = -1;  // the old openspec/ folder, locked while it is replaced
  bool pending_ = true;  // path() holds a new tree that is not in place
};

// Finishes or undoes what an interrupted import left in the project folder:
// with nothing at openspec/, a tree moved aside is put back; every other
// leftover is removed, except one a running import has locked. Failures are
// ignored: a leftover stays for the next import.
void recover_interrupted_import(const std::string& project_path);

// Removes `name` in the project folder open as `project_fd` (a replaced tree
// or a leftover) without looking up any path again: a link or file itself, a
// folder with all it holds, read-only folders included, on a few worker
// threads. On failure what was not removed stays.
[[nodiscard]] Result<void> remove_replaced(int project_fd, const std::string& name);

}  // namespace brevora::backup
