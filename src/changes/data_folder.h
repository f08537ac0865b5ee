#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

// The project's .brevora/ data folder, the checks of change names, and folder tree copy and move.

namespace brevora::changes {

// The line that keeps the project's data folder out of version control.
inline constexpr const char* kGitignoreEntry = ".brevora/";

// True when `id` can stand for one folder directly below its parent: not
// empty, not "." or "..", and free of "/", "\" and NUL. Every change id,
// archived id and capability name is checked with it before it is joined to
// a path.
bool is_plain_name(std::string_view id);

// True when `id` can name a change in progress: a plain name other than
// "archive", the folder that holds the archived changes.
bool is_change_id(std::string_view id);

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

// Copies a folder tree: creates `target` with missing parents, then copies
// every entry (folders recursively; anything else, links followed, as file
// content with its permission bits). Stops at the first I/O error, keeping
// what was copied.
[[nodiscard]] Result<void> copy_dir_recursive(const std::string& source, const std::string& target);

// Moves a folder: a rename, or, when the system refuses the rename for lack of
// permission or across devices, a recursive copy followed by removing the
// source. Any other rename failure is returned with nothing changed.
[[nodiscard]] Result<void> move_directory(const std::string& source, const std::string& target);

// Tests only: replaces the rename that move_directory tries first (nullptr
// restores the system's rename).
void set_rename_step_for_testing(int (*step)(const char*, const char*));

}  // namespace brevora::changes
