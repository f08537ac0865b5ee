#pragma once

// The project's data folder `<project>/.brevora/`: its place, the line that
// keeps it out of version control, the snapshots and the starting-commit
// markers kept in it.

#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace brevora::data_folder {

// The line that keeps the project's data folder out of version control.
inline constexpr const char* kGitignoreEntry = ".brevora/";

// `<project>/.brevora`.
std::string path(const std::string& project);

// `<project>/.brevora/snapshots/<archived-id>`: the specs as they were before
// an archive merged into them.
std::string snapshot_path(const std::string& project, std::string_view archived_id);

// `<project>/.brevora/changes/<change-id>.started`.
std::string starting_commit_marker_path(const std::string& project, std::string_view change_id);

// Makes sure `<project>/.gitignore` has a line that trims to ".brevora/":
// creates the file, or appends the entry (after a line feed when the old text
// lacks one). The file is handled as bytes, so one that is not UTF-8 keeps its
// content. Fails with the I/O error's text.
[[nodiscard]] Result<void> ensure_brevora_in_gitignore(const std::string& project);

// The trimmed content of a change's starting-commit marker (possibly empty),
// or nothing when the marker is missing, unreadable, not UTF-8, or the id is
// not a plain name.
std::optional<std::string> get_change_starting_commit(const std::string& project, std::string_view change_id);

}  // namespace brevora::data_folder
