#pragma once

#include <string>
#include <vector>

// The search index's side of the project file watcher.

namespace brevora::search {

// A changed path the watcher reports: `removed` when the path is gone.
struct WatchedPath {
  std::string path;
  bool removed = false;
  bool operator==(const WatchedPath&) const = default;
};

// The index step the project file watcher runs for one path of a create,
// modify or remove event. Only a path whose extension is exactly "md" is
// looked at; the step runs on DB_MANAGER under its index lock and only when
// the open index belongs to `project_path` (the watcher's project, as the
// views passed it). A removal deletes the file's row, a create or modify
// synchronises it. Failures, "Database not initialized" included, are ignored.
void index_watched_path(const std::string& project_path, const std::string& changed_path, bool removed);

// The index steps of the paths the watcher reports at once, in order, as
// index_watched_path runs them; a few hundred at a time share one index
// lock and one transaction, so that a flood of events costs one commit per
// group, and searches still get their turn between groups. With
// `whole_project` (the watcher lost events), one full synchronisation of the
// project follows, as at the index's start-up. Any thread but one that holds
// the index lock may call it.
void index_watched_paths(const std::string& project_path, const std::vector<WatchedPath>& paths, bool whole_project);

}  // namespace brevora::search
