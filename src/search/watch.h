#pragma once

#include <string>

// The search index's side of the project file watcher.

namespace brevora::search {

// The index step the project file watcher runs for one path of a create,
// modify or remove event. Only a path whose extension is exactly "md" is
// looked at; the step runs on DB_MANAGER under its index lock and only when
// the open index belongs to `project_path` (the watcher's project, as the
// views passed it). A removal deletes the file's row, a create or modify
// synchronises it. Failures, "Database not initialized" included, are ignored.
void index_watched_path(const std::string& project_path, const std::string& changed_path, bool removed);

}  // namespace brevora::search
