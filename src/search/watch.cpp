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

// The steps of `paths` in one transaction; each step's failure is its own.
Result<void> sync_group(Connection& conn, const std::string& project_path, const WatchedPath* paths,
                        std::size_t count) {
  bool in_transaction = conn.exec("BEGIN").has_value();
  for (std::size_t i = 0; i < count; ++i)
    (void)sync_changed_path(conn, paths[i].removed, project_path, paths[i].path);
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
  (void)DB_MANAGER.with_project_connection(project_path, [&](Connection& conn, const Project&) {
    return sync_changed_path(conn, removed, project_path, changed_path);
  });
}

void index_watched_paths(const std::string& project_path, const std::vector<WatchedPath>& paths, bool whole_project) {
  std::vector<WatchedPath> markdown;
  for (const WatchedPath& p : paths)
    if (fs::extension(p.path) == "md") markdown.push_back(p);
  for (std::size_t at = 0; at < markdown.size(); at += kGroup) {
    std::size_t count = std::min(kGroup, markdown.size() - at);
    (void)DB_MANAGER.with_project_connection(
        project_path, [&](Connection& conn, const Project&) { return sync_group(conn, project_path, markdown.data() + at, count); });
  }
  if (whole_project)
    (void)DB_MANAGER.with_project_connection(
        project_path, [&](Connection& conn, const Project&) { return SyncManager::full_sync(conn, project_path); });
}

}  // namespace brevora::search
