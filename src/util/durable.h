#pragma once

#include <string>
#include <vector>

#include "util/result.h"

// Syncs that put earlier writes on disk before a later step relies on them; any thread may call these.

namespace brevora::durable {

// Puts all that was written on the file systems holding `paths` on disk, one
// syncfs(2) each; each path must exist. Fails with the system's error. Batch
// files into one call: a sync per file is slow.
[[nodiscard]] Result<void> sync_file_systems(const std::vector<std::string>& paths);

// Puts the entries of the folder `path` (its renames, new names and
// removals) on disk with one fsync(2). Fails with the system's error.
[[nodiscard]] Result<void> sync_folder(const std::string& path);

// The same, for a folder open for reading.
[[nodiscard]] Result<void> sync_folder(int fd);

// What sync_folders() does with a folder that does not exist.
enum class Missing {
  kFails,    // answered as the error it is: a wrong path does not pass
  kSkipped,  // passed over, where the caller knows the folder may be gone
};

// sync_folder() of each of `folders`, once each, in order; the first failure
// is answered. Where the files are synced already, this puts a few new names
// on disk without writing out the whole file system.
[[nodiscard]] Result<void> sync_folders(const std::vector<std::string>& folders, Missing missing = Missing::kFails);

}  // namespace brevora::durable
