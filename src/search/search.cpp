/*
 * Runs a full-text query against the index and re-ranks its hits by fuzzy score. search_documents
 * builds an fts5 MATCH expression of prefix terms from the query, visit_rows streams the ranked
 * rows, and rescore gives each row a fuzzy score and picks the first line holding the query, with
 * up to two lines of context on each side. map_search_results then turns hits into results with
 * full paths, which the to_json overloads serialise.
 */
#include "search/search.h"

#include <algorithm>
#include <unordered_set>

#include "search/fuzzy.h"
#include "search/line_match.h"
#include "util/fs.h"
#include "util/text.h"

namespace brevora::search {
namespace {

constexpr std::string_view kSelect =
    "SELECT d.path, d.doc_type, d.title, d.content, "
    "excerpt(documents_fts, 1, '<mark>', '</mark>', '...', 32) as snippet "
    "FROM documents_fts "
    "JOIN documents d ON documents_fts.rowid = d.id ";

// Length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t sequence_length(unsigned char lead) {
  // 110xxxxx gives 2, 1110xxxx gives 3 and 11110xxx gives 4; for example 0xE2 >> 4 is 0xE, so 3.
  // Continuation bytes and 0xF8 to 0xFF give 1, so a stray byte moves the scan on by one.
  if (lead >> 5 == 0x6) return 2;
  if (lead >> 4 == 0xE) return 3;
  if (lead >> 3 == 0x1E) return 4;
  return 1;
}

// The words of a query: the pieces between runs of Unicode white space.
std::vector<std::string_view> words_of(std::string_view query) {
  std::vector<std::string_view> words;
  std::size_t word_start = 0;
  std::size_t i = 0;
  while (i < query.size()) {
    // Clipped so a sequence cut short by the end of the query is never read past it. A piece that
    // does not decode to exactly one code point is not white space and stays in the current word.
    std::size_t length = std::min(sequence_length(static_cast<unsigned char>(query[i])), query.size() - i);
    std::u32string point = text::decode_utf8(query.substr(i, length));
    if (point.size() == 1 && text::is_white_space(point[0])) {
      if (i > word_start) words.push_back(query.substr(word_start, i - word_start));
      word_start = i + length;
    }
    i += length;
  }
  if (query.size() > word_start) words.push_back(query.substr(word_start));
  return words;
}

IndexSearchResult rescore(const RowView& row, const FuzzyMatcher& matcher, std::string_view lowered_query) {
  IndexSearchResult hit;
  // Title matches weigh double: a title score of 40 and a content score of 24 give 104. A field
  // the matcher rejects adds 0, so the row is still kept.
  int64_t title_score = matcher.score(row.title).value_or(0) * 2;
  int64_t content_score = matcher.score(row.content).value_or(0);
  hit.score = static_cast<double>(title_score + content_score);

  // Without a line holding the query, the first line is shown.
  LinePosition chosen = find_first_line(row.content, lowered_query).value_or(LinePosition{});
  LineContext context = context_at(row.content, chosen.start);
  hit.line_number = chosen.index + 1;
  hit.context_before = std::move(context.before);
  hit.context_after = std::move(context.after);
  // line_content is the index's excerpt, while the line number and context come from the chosen
  // line.
  hit.line_content = row.snippet;
  hit.path = row.path;
  hit.doc_type = row.doc_type;
  hit.title = row.title;
  return hit;
}

}  // namespace

// Taking r by value lets its strings be moved into the Json; the const vector overload copies each
// result into it, and the rvalue overload moves them.
Json to_json(SearchResult r) {
  Json out = Json::object();
  out["file_path"] = std::move(r.file_path);
  out["file_name"] = std::move(r.file_name);
  out["category"] = std::move(r.category);
  out["line_number"] = r.line_number;
  out["line_content"] = std::move(r.line_content);
  out["context_before"] = std::move(r.context_before);
  out["context_after"] = std::move(r.context_after);
  return out;
}

Json to_json(const std::vector<SearchResult>& results) {
  Json out = Json::array();
  for (const SearchResult& r : results) out.push_back(to_json(r));
  return out;
}

Json to_json(std::vector<SearchResult>&& results) {
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(results.size());
  for (SearchResult& r : results) out.push_back(to_json(std::move(r)));
  return out;
}

// Doubles each quote, drops '*', '(' and ')', and appends '*' to make a prefix term: ab"c( becomes
// ab""c*.
std::string fts_term_builder(std::string_view word) {
  std::string term;
  for (char c : word) {
    if (c == '"') {
      term += "\"\"";
    } else if (c != '*' && c != '(' && c != ')') {
      term += c;
    }
  }
  term += '*';
  return term;
}

std::string match_expression(std::string_view query) {
  std::string expression;
  std::unordered_set<std::string> seen;
  for (std::string_view word : words_of(query)) {
    std::string term = fts_term_builder(word);
    // Duplicates are judged after escaping, so "a( a)" yields the single term a*, while "Foo foo"
    // keeps two.
    if (!seen.insert(term).second) continue;
    if (!expression.empty()) expression += ' ';
    expression += term;
  }
  return expression;
}

Result<void> visit_rows(Connection& conn, std::string_view query, const std::optional<std::string>& scope,
                        uint64_t limit, const std::function<void(const RowView&)>& visit) {
  std::string sql(kSelect);
  sql += scope ? "WHERE documents_fts MATCH ?1 AND d.doc_type = ?2 ORDER BY rank LIMIT ?3"
               : "WHERE documents_fts MATCH ?1 ORDER BY rank LIMIT ?2";
  auto statement = Statement::prepare(conn, sql);
  if (!statement) return Err(statement.error());
  if (auto b = statement->bind_text(1, match_expression(query)); !b) return Err(b.error());
  // The limit's parameter number depends on whether the doc type takes ?2.
  int limit_index = 2;
  if (scope) {
    if (auto b = statement->bind_text(2, *scope); !b) return Err(b.error());
    limit_index = 3;
  }
  if (auto b = statement->bind_int64(limit_index, static_cast<int64_t>(limit)); !b) return Err(b.error());

  while (true) {
    auto more = statement->step();
    if (!more) return Err(more.error());
    if (!*more) return {};
    RowView row;
    for (auto [index, field] : {std::pair{0, &row.path}, std::pair{1, &row.doc_type}, std::pair{2, &row.title},
                                std::pair{3, &row.content}, std::pair{4, &row.snippet}}) {
      auto value = statement->column_view(index);
      if (!value) return Err(value.error());
      *field = *value;
    }
    visit(row);
  }
}

Result<std::vector<IndexSearchResult>> search_documents(Connection& conn, std::string_view query,
                                                        const std::optional<std::string>& scope, uint64_t limit) {
  // A query of only white space returns no hits without touching the database.
  if (text::trim(query).empty()) return std::vector<IndexSearchResult>{};
  FuzzyMatcher matcher(query);
  std::string lowered_query = lowercase(query);
  std::vector<IndexSearchResult> hits;
  auto visited =
      visit_rows(conn, query, scope, limit, [&](const RowView& row) { hits.push_back(rescore(row, matcher, lowered_query)); });
  if (!visited) return Err(visited.error());
  // stable_sort keeps the index's rank order among hits with equal fuzzy scores.
  std::stable_sort(hits.begin(), hits.end(),
                   [](const IndexSearchResult& a, const IndexSearchResult& b) { return a.score > b.score; });
  return hits;
}

std::vector<SearchResult> map_search_results(const std::string& root, std::vector<IndexSearchResult> hits) {
  std::vector<SearchResult> out;
  out.reserve(hits.size());
  for (IndexSearchResult& hit : hits) {
    std::string joined = fs::join(root, hit.path);
    SearchResult r;
    r.file_path = text::lossy_utf8(joined);
    r.file_name = text::lossy_utf8(fs::file_name(joined));
    // The "archive" doc type is reported as category "archived"; every other type passes through
    // unchanged.
    r.category = hit.doc_type == "archive" ? "archived" : hit.doc_type;
    r.line_number = hit.line_number;
    r.line_content = std::move(hit.line_content);
    r.context_before = std::move(hit.context_before);
    r.context_after = std::move(hit.context_after);
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace brevora::search
