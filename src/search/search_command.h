#pragma once

#include <optional>
#include <string>
#include <vector>

#include "search/search.h"

// The search command: the index when it is open, the file search otherwise.

namespace brevora::search {

// Searches the project's OpenSpec Markdown. A blank query answers nothing at
// once. Otherwise the index on DB_MANAGER answers (at most 100 hits, ranked)
// when it is open for `project_path`; when it is not, or its query fails, the
// failure is logged and the file search answers instead. Never fails.
std::vector<SearchResult> search_content(const std::string& project_path, const std::string& query,
                                         const std::optional<std::string>& scope);

}  // namespace brevora::search
