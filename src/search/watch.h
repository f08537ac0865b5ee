#pragma once

#include <string>
#include <vector>

// The index steps the project file watcher runs, on its thread; they take the index lock themselves.

namespace brevora::search {

// A changed path the watcher reports: `removed` when the path is gone.
struct WatchedPath {
  std::string path;
  bool removed = false;
  bool operator==(const WatchedPath&) const = default;
};

// The index step for one path of a create, modify or remove event: only for
// an "md" path, on DB_MANAGER under its index lock, and only when the open
// index belongs to `project_path` (the watcher's project, as the views passed
// it). A removal deletes the file's row, else the file is synchronised:
// read at the part of `changed_path` below `project_path`, in the project
// folder the index holds (DatabaseManager::init), even when `project_path`
// has come to lead elsewhere since. Failures, "Database not initialized" included, are ignored.
void index_watched_path(const std::string& project_path, const std::string& changed_path, bool removed);

// index_watched_path for each path, in order; a few hundred at a time share
// one index lock and one transaction, so a flood of events costs one commit
// per group and searches get their turn between groups. With `whole_project`
// (the watcher lost events), a full synchronisation of that folder follows. Any thread that
// does not hold the index lock may call it.
void index_watched_paths(const std::string& project_path, const std::vector<WatchedPath>& paths, bool whole_project);

}  // namespace brevora::search
