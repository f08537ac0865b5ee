#pragma once

#include <string>
#include <vector>

#include "util/result.h"

// Making earlier writes durable before a later step relies on them.
//
// A rename, a new file or a removal can reach the disk after a later one, so
// a power cut may keep a later step and lose the earlier one it relied on.
// Where the order matters, the caller puts one of these calls between the
// two steps. Batch writes and sync once: a sync per file is what makes an
// operation of thousands of files slow. Any thread may call them.

namespace brevora::durable {

// Makes everything written so far on the file systems that hold `paths`
// durable (one syncfs(2) per file system; several paths on one count
// once). Each path must exist. Fails with the operating system's text.
[[nodiscard]] Result<void> sync_file_systems(const std::vector<std::string>& paths);

// Makes the entries of the folder `path` (the renames, new names and
// removals in it) durable with one fsync(2) of the folder. Fails with the
// operating system's text.
[[nodiscard]] Result<void> sync_folder(const std::string& path);

// The same, for a folder open for reading.
[[nodiscard]] Result<void> sync_folder(int fd);

// What sync_folders() does with a folder that does not exist.
enum class Missing {
  kFails,    // answered as the error it is: a wrong path does not pass
  kSkipped,  // passed over, where the caller knows the folder may be gone
};

// sync_folder() of each of `folders`, each once, in order; the first failure
// is answered. Where the file contents are synced already, this makes a few
// new names durable without writing out the rest of the file system, as
// sync_file_systems() would.
[[nodiscard]] Result<void> sync_folders(const std::vector<std::string>& folders, Missing missing = Missing::kFails);

}  // namespace brevora::durable
