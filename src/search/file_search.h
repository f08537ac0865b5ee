#pragma once

#include <optional>
#include <string>
#include <vector>

#include "search/search.h"

// Searching the project's Markdown files line by line, without the index.

namespace brevora::search {

// Searches the Markdown files of the project's OpenSpec parts line by line,
// without the index: every line whose lower-case form contains the
// lower-cased query is a hit with its line unchanged. Scope none searches
// specs, changes and the archive in that order, "spec", "change" or
// "archive" that part only, any other text nothing. Each part answers at most
// its first 50 hits in scan order. Unreadable folders and files are skipped.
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
