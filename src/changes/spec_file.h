#pragma once

#include <string>
#include <string_view>

#include "util/result.h"
#include "util/write_scope.h"

// Writing a main spec whose capability folder may not exist yet.

namespace brevora::changes {

// Writes `content` as the file `path` (fs::replace). When the file's folder
// is missing, it is built beside its place under a temporary name (see
// util/temp_files.h; listings and the index skip such names) with the file
// inside, then renamed into place, so that it never shows without its file;
// its parent is made when missing, and what killed builds of the same
// folder left is removed first. Fails with the I/O error's text when a
// folder cannot be made or placed, and with `failed` followed by the error's
// text when the file cannot be written; a failure leaves no new folder.
[[nodiscard]] Result<void> write_spec_file(const fs::WriteScope& scope, const std::string& path,
                                           std::string_view content, const std::string& failed);

// Removes a capability's folder with everything in it, without following a
// link there: it first leaves its place in one rename to a temporary name
// (skipped by listings and the index), so that it never shows half removed;
// what killed removals of the same folder left goes too. A missing folder is
// no error. Fails with the I/O error's text.
[[nodiscard]] Result<void> remove_spec_folder(const fs::WriteScope& scope, const std::string& folder);

}  // namespace brevora::changes
