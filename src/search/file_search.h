#pragma once

#include <optional>
#include <string>
#include <vector>

#include "search/search.h"

// Searching the project's Markdown files line by line, without the index; reads only, any thread may call these.

namespace brevora::search {

// Every line of the project's OpenSpec Markdown whose lower-case form holds
// the lower-cased query, as written. No scope searches specs, changes and the
// archive in that order; "spec", "change" or "archive" that part only; any
// other text nothing. At most the first 50 hits per part, in scan order.
// Unreadable folders and files are skipped. Every part is read in the folder
// `project_path` named as the search began (Project::open), and hits name
// their files below `project_path`.
std::vector<SearchResult> file_search(const std::string& project_path, const std::string& query,
                                      const std::optional<std::string>& scope);

// Appends the hits of every "md" file below `folder` (when it exists) with
// `category`.
void search_in_directory(const std::string& folder, const std::string& query, const std::string& category,
                         std::vector<SearchResult>& results);

// Walks `folder` in listing order, links followed, a folder already on the
// current walk skipped, appending the hits of `lowered_query`.
void search_recursive(const std::string& folder, const std::string& lowered_query, const std::string& category,
                      std::vector<SearchResult>& results);

}  // namespace brevora::search
