#pragma once

#include <optional>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/result.h"

// The per-user list of recently opened projects; called on the command thread, not thread-safe.

namespace brevora::workspace {

// One project the user has opened; the views write every field.
struct RecentProject {
  std::string path;
  std::optional<std::string> name;  // null when the user chose none
  bool starred = false;
  std::string last_opened_at;       // ISO 8601 text, never parsed here
};

// The per-user data folder "<home>/.brevora" (home from HOME when set and
// absolute, else the password database), or "Could not determine home
// directory". Creates nothing.
[[nodiscard]] Result<std::string> get_app_data_dir();

// The stored list in file order. A missing, unreadable or unparsable file
// gives the empty list (the last two logged); fails only without a home.
[[nodiscard]] Result<std::vector<RecentProject>> load_recent_projects();

// Stores every starred entry, then the first ten unstarred ones, each group
// in the given order, replacing recent_projects.json whole or not at all. A
// stored file that cannot be read or parsed is first renamed (never over
// another file) to "recent_projects.json.bad-<date>T<time>", which the log
// names; when that fails, nothing is written.
[[nodiscard]] Result<void> save_recent_projects(const std::vector<RecentProject>& projects);

// Renames (an empty name clears it) and/or stars the first stored entry whose
// path equals `path` byte for byte, then saves the whole list. Fails with
// "Project not found: <path>" when there is none; nothing is written then.
[[nodiscard]] Result<void> update_recent_project(const std::string& path, const std::optional<std::string>& name,
                                                 std::optional<bool> starred);

// Reads one entry from a command argument (object or positional array).
[[nodiscard]] Result<RecentProject> read_recent_project(const Json& value);

// The bytes of recent_projects.json for a list (stored as given).
std::string render_recent_projects_file(const std::vector<RecentProject>& projects);

Json to_json(const RecentProject& project);

}  // namespace brevora::workspace
