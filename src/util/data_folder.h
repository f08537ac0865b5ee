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

// `<project>/.brevora/deleting`: archived changes on their way out, each
// named by its archived id. Deleting one moves its folder here in one rename
// (or, when the data folder lies on another file system, to
// archive_name::deleting_name() in the archive folder), then removes its
// snapshot, then the folder; the next archive, unarchive or delete finishes
// what an interruption left.
std::string deleting_folder(const std::string& project);

// `<project>/.brevora/deleting-changes`: changes in progress on their way
// out, each named by its change id, apart from the archived changes of
// deleting_folder() (a change may be named like an archived change).
// Deleting a change moves its folder here in one rename (or, when the data
// folder lies on another file system, to deleting_change_name() in the
// openspec/ folder, outside openspec/changes/), then removes its
// starting-commit marker, then the folder; the next archive, unarchive or
// delete finishes what an interruption left.
std::string deleting_changes_folder(const std::string& project);

// ".brevora-deleting-change-<change-id>": the openspec/ folder's stand-in
// for an entry of deleting_changes_folder(). archive_name::deleting_id()
// also recognises it, so no listing, index or search shows it either.
std::string deleting_change_name(std::string_view change_id);

// The change id that a name made by deleting_change_name() carries, or
// nothing for any other name.
std::optional<std::string> deleting_change_id(std::string_view name);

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
