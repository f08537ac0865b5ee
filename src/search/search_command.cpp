/*
 * Answers the search command from the project's index, turns its re-scored hits into search
 * results, and runs the file search instead whenever the index call fails.
 */
#include "search/search_command.h"

#include "search/connection.h"
#include "search/file_search.h"
#include "util/log.h"
#include "util/text.h"

namespace brevora::search {

constexpr uint64_t kIndexLimit = 100;

std::vector<SearchResult> search_content(const std::string& project_path, const std::string& query,
                                         const std::optional<std::string>& scope) {
  if (text::trim(query).empty()) return {};
  auto from_index = DB_MANAGER.with_project_connection(
      project_path, [&](Connection& conn, const Project&) -> Result<std::vector<SearchResult>> {
        auto hits = search_documents(conn, query, scope, kIndexLimit);
        if (!hits) return Err(hits.error());
        return map_search_results(project_path, std::move(*hits));
      });
  if (from_index) return std::move(*from_index);
  // A closed index and a failed query both arrive as this error, so either way the command logs it
  // and still answers.
  log::warn("search::command", "SQLite search failed, falling back to file search: " + from_index.error());
  return file_search(project_path, query, scope);
}

}  // namespace brevora::search
