#include "search/watch.h"

#include "search/connection.h"
#include "search/sync.h"
#include "util/fs.h"

namespace brevora::search {

void index_watched_path(const std::string& project_path, const std::string& changed_path, bool removed) {
  if (fs::extension(changed_path) != "md") return;
  (void)DB_MANAGER.with_project_connection(project_path, [&](Connection& conn) {
    return sync_changed_path(conn, removed, project_path, changed_path);
  });
}

}  // namespace brevora::search
