#pragma once

// The places in the project's data folder `<project>/.brevora/` and its .gitignore line; any thread may call these.

#include <optional>
#include <string>
#include <string_view>

#include "util/project.h"
#include "util/result.h"

namespace brevora::data_folder {

// The line that keeps the project's data folder out of version control.
inline constexpr const char* kGitignoreEntry = ".brevora/";

// `<project>/.brevora`.
std::string path(const std::string& project);

// `<project>/.brevora/snapshots`: one folder per archived change.
std::string snapshots_folder(const std::string& project);

// `<project>/.brevora/snapshots/<archived-id>`: the specs as they were before
// an archive merged into them.
std::string snapshot_path(const std::string& project, std::string_view archived_id);

// `<project>/.brevora/deleting`: archived changes being deleted, each named by
// its archived id. A deletion renames the folder here (or, on another file
// system, to archive_name::deleting_name() in the archive folder), removes
// its snapshot, then the folder; the next archive, unarchive or delete
// finishes an interrupted one.
std::string deleting_folder(const std::string& project);

// `<project>/.brevora/deleting-changes`: the same for changes in progress,
// each named by its change id (a change may be named like an archived one).
// On another file system the folder goes to deleting_change_name() in
// openspec/, outside openspec/changes/ (in openspec/changes/ itself where
// that is a file system of its own); its starting-commit marker goes before
// the folder.
std::string deleting_changes_folder(const std::string& project);

// ".brevora-deleting-change-<change-id>": the openspec/ folder's stand-in for
// an entry of deleting_changes_folder(). archive_name::deleting_id() also
// recognises it, so no listing, index or search shows it either.
std::string deleting_change_name(std::string_view change_id);

// The change id that a name made by deleting_change_name() carries, or
// nothing for any other name.
std::optional<std::string> deleting_change_id(std::string_view name);

// `<project>/.brevora/changes/<change-id>.started`.
std::string starting_commit_marker_path(const std::string& project, std::string_view change_id);

// Makes sure `<project>/.gitignore` has a line that trims to ".brevora/",
// creating the file or appending the line (after a line feed when the text
// lacks one), byte for byte. Fails with the read's or the write's error.
[[nodiscard]] Result<void> ensure_brevora_in_gitignore(const Project& project);
// The same for the project at `project`, resolved at this call.
[[nodiscard]] Result<void> ensure_brevora_in_gitignore(const std::string& project);

// The trimmed content of a change's starting-commit marker (possibly empty),
// or nothing when it is missing, unreadable or not UTF-8, or the id is not a
// plain name.
std::optional<std::string> get_change_starting_commit(const std::string& project, std::string_view change_id);

}  // namespace brevora::data_folder
