#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

// A new openspec/ folder built beside the project's own and put in its place in one step.
//
// Its names lie in the project folder, beside openspec/ and so on the same
// file system, where no listing, index walk or file watcher looks:
//   ".openspec-import-<hex>"    a new tree being extracted, or, once it has
//                               been swapped in, the old tree being removed;
//   ".openspec-previous-<hex>"  the old openspec/ set aside for the moment
//                               between two renames, where the file system
//                               cannot exchange two names.
// A kill therefore leaves the old or the new tree at openspec/, or, between
// those two renames only, the old one set aside, which the next import puts
// back before anything else.

namespace brevora::backup {

inline constexpr std::string_view kStagingPrefix = ".openspec-import-";
inline constexpr std::string_view kSetAsidePrefix = ".openspec-previous-";

class StagingFolder {
 public:
  // Creates an empty staging folder in the project folder (made with its
  // parents when missing), 0777 before the umask, and holds a lock on it
  // that keeps any other import from taking it for a leftover. Fails with
  // the operating system's text.
  [[nodiscard]] static Result<StagingFolder> create(const std::string& project_path);

  StagingFolder(StagingFolder&&) noexcept;
  StagingFolder& operator=(StagingFolder&&) = delete;
  // Removes the staging folder unless it was swapped in (a failed import
  // leaves no new tree behind), then closes the folders and lets the locks
  // go.
  ~StagingFolder();

  // The staging folder, open for reading; the tree is extracted below it.
  int fd() const { return folder_fd_; }
  // Where the staging folder stands: the new tree before swap_in(), the old
  // openspec/ after it.
  const std::string& path() const { return path_; }

  // Puts the staging folder at openspec/ and answers whether an old entry
  // (a folder or a link) stood there; it then stands at path(). With an
  // old entry the two names are exchanged in one step; without one the
  // staging folder is renamed, never over something that appeared
  // meanwhile. On a file system that refuses the exchange, openspec/ is set
  // aside, the staging folder renamed in and the old one renamed to path();
  // when the second rename fails the old one goes back. A failure leaves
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

// Mends what an import that was killed midway left in the project folder:
// when nothing stands at openspec/ but a set-aside tree does, it is put
// back; every other leftover (a staging folder, a set-aside tree beside an
// openspec/) is then removed, except one that a running import holds.
// Failures are ignored: a leftover stays for the next import.
void recover_interrupted_import(const std::string& project_path);

// Removes a tree an import has replaced, or its leftover, named `name` in
// the project folder open as `project_fd`, so that nothing on the way is
// looked up again: a link or a file is removed itself; a folder with all it
// holds, its owner's read-only folders included, a few subtrees side by side.
[[nodiscard]] Result<void> remove_replaced(int project_fd, const std::string& name);

}  // namespace brevora::backup
