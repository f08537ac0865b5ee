#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "search/connection.h"
#include "util/json.h"
#include "util/result.h"

// Querying the full-text index and re-scoring its hits; a Connection's functions run under the index lock, the rest are pure.

namespace brevora::search {

// One hit of a search, as the search command answers it.
struct SearchResult {
  std::string file_path;  // the project folder joined with the file's path
  std::string file_name;  // its last component ("" when none)
  std::string category;   // "spec", "change", "archived" or "project"
  uint64_t line_number = 1;  // the chosen line, from 1
  std::string line_content;  // index: marked excerpt; file search: the line
  std::vector<std::string> context_before;  // up to two lines, file order
  std::vector<std::string> context_after;   // up to two lines, file order
};

// Keys in field order.
Json to_json(SearchResult result);
Json to_json(const std::vector<SearchResult>& results);
// The same, moving the texts instead of copying them.
Json to_json(std::vector<SearchResult>&& results);

// One row of the index query, as SQLite holds it: valid only during the
// visit that is handed it.
struct RowView {
  std::string_view path;
  std::string_view doc_type;
  std::string_view title;
  std::string_view content;
  std::string_view snippet;
};

// One re-scored index hit; never leaves this subsystem.
struct IndexSearchResult {
  std::string path;      // the stored path key
  std::string doc_type;  // "spec", "change", "archive" or "project"
  std::string title;
  std::string line_content;  // the excerpt, matches between <mark> and </mark>
  std::vector<std::string> context_before;
  std::vector<std::string> context_after;
  double score = 0;  // 2 x title score + content score
  uint64_t line_number = 1;
};

// One query word as a full-text prefix term: double quotes doubled, "*", "("
// and ")" removed, "*" appended.
std::string fts_term_builder(std::string_view word);

// The full-text match expression of a query: its words, split at runs of
// Unicode white space, as terms joined by one space. A term that the query
// repeats stands once: each phrase costs FTS5 a pass over its matches for
// every row, so a pasted repetition would otherwise outrun the statement's
// budget without finding anything more.
std::string match_expression(std::string_view query);

// Runs the index query for `query` (prefix terms), best BM25 rank first, at
// most `limit` rows, of one doc_type when `scope` is given, handing each row
// to `visit` in that order. Nothing is copied: what `visit` keeps it copies.
[[nodiscard]] Result<void> visit_rows(Connection& conn, std::string_view query, const std::optional<std::string>& scope,
                                      uint64_t limit, const std::function<void(const RowView&)>& visit);

// The rows of visit_rows, re-scored by the fuzzy matcher with a stable
// sort. A blank query answers an empty list without touching the database;
// any SQLite failure (a rejected match expression too) answers its text.
[[nodiscard]] Result<std::vector<IndexSearchResult>> search_documents(Connection& conn, std::string_view query,
                                                                      const std::optional<std::string>& scope,
                                                                      uint64_t limit);

// Index hits as search results under `root`, in the same order; the category
// of "archive" is "archived".
std::vector<SearchResult> map_search_results(const std::string& root, std::vector<IndexSearchResult> hits);

}  // namespace brevora::search
