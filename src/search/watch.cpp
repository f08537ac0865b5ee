#include "search/watch.h"

#include <algorithm>

#include "search/connection.h"
#include "search/sync.h"
#include "util/fs.h"

namespace brevora::search {

namespace {

// Paths per transaction: large enough that the commits stop mattering,
// small enough that a search waits for one group only.
constexpr std::size_t kGroup = 256;

// The step for `changed`, a path the watcher names below project.path(),
// reading the file below the folder the index holds.
Result<void> sync_watched(Connection& conn, const Project& project, const WatchedPath& changed) {
  return sync_changed_path(conn, changed.removed, project.root(),
                           SyncManager::rebased(project.path(), project.root(), changed.path));
}

// The steps of `paths` in one transaction; each step's failure is its own.
Result<void> sync_group(Connection& conn, const Project& project, const WatchedPath* paths, std::size_t count) {
  bool in_transaction = conn.exec("BEGIN").has_value();
  for (std::size_t i = 0; i < count; ++i) (void)sync_watched(conn, project, paths[i]);
  // A failed statement may have ended the transaction already.
  if (in_transaction && sqlite3_get_autocommit(conn.handle()) == 0) {
    if (auto committed = conn.exec("COMMIT"); !committed) {
      (void)conn.exec("ROLLBACK");
      return Err(committed.error());
    }
  }
  return {};
}

}  // namespace

void index_watched_path(const std::string& project_path, const std::string& changed_path, bool removed) {
  if (fs::extension(changed_path) != "md") return;
  (void)DB_MANAGER.with_project_connection(project_path, [&](Connection& conn, const Project& project) {
    return sync_watched(conn, project, {changed_path, removed});
  });
}

void index_watched_paths(const std::string& project_path, const std::vector<WatchedPath>& paths, bool whole_project) {
  std::vector<WatchedPath> markdown;
  for (const WatchedPath& p : paths)
    if (fs::extension(p.path) == "md") markdown.push_back(p);
  for (std::size_t at = 0; at < markdown.size(); at += kGroup) {
    std::size_t count = std::min(kGroup, markdown.size() - at);
    (void)DB_MANAGER.with_project_connection(project_path, [&](Connection& conn, const Project& project) {
      return sync_group(conn, project, markdown.data() + at, count);
    });
  }
  if (whole_project)
    (void)DB_MANAGER.with_project_connection(project_path, [&](Connection& conn, const Project& project) {
      return SyncManager::full_sync(conn, project.root());
    });
}

}  // namespace brevora::search
