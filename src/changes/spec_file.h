#pragma once

#include <string>
#include <string_view>

#include "util/result.h"
#include "util/write_scope.h"

// Writing and removing main specs' capability folders; for an archive or unarchive holding the lock, not thread-safe.

namespace brevora::changes {

// Writes `content` as the file `path` (fs::replace). A missing folder is
// built with the file inside under a temporary name beside its place (see
// util/temp_files.h; listings and the index skip such names), then renamed
// into place, so it never shows without its file; its parent is made when
// missing, and what interrupted builds of it left is removed first. Fails
// with the I/O error's text when a folder cannot be made or placed, and with
// `failed` and the error's text when the file cannot be written; a failure
// leaves no new folder and an existing file as it was.
[[nodiscard]] Result<void> write_spec_file(const fs::WriteScope& scope, const std::string& path,
                                           std::string_view content, const std::string& failed);

// Removes a capability's folder with everything in it, without following a
// link there: one rename first moves it to a temporary name (skipped by
// listings and the index), so it never shows half removed; what interrupted
// removals of it left goes too. A missing folder is no error. Fails with the
// I/O error's text; after the rename, what was not removed waits under the
// temporary name for the next call.
[[nodiscard]] Result<void> remove_spec_folder(const fs::WriteScope& scope, const std::string& folder);

}  // namespace brevora::changes
