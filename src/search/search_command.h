#pragma once

#include <optional>
#include <string>
#include <vector>

#include "search/search.h"

// The search command: the index when open, else the file search; on the command thread, taking the index lock itself.

namespace brevora::search {

// Searches the project's OpenSpec Markdown; a blank query answers nothing.
// The index on DB_MANAGER answers (at most 100 ranked hits) when it is open
// for `project_path`; else, or when its query fails (logged), the file
// search answers. Never fails.
std::vector<SearchResult> search_content(const std::string& project_path, const std::string& query,
                                         const std::optional<std::string>& scope);

}  // namespace brevora::search
