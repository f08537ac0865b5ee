/*
 * Finds the lines of a project's Markdown files that contain a query, by scanning the files
 * directly. file_search opens the project and picks the parts named by the scope. For each folder,
 * search_in_directory lowercases the query once and search_recursive walks the Markdown files.
 * search_file records each matching line with the context around it. Each part's hits are capped,
 * and paths are then renamed from the project root to the project path.
 */
#include "search/file_search.h"

#include <algorithm>

#include "search/line_match.h"
#include "search/walk.h"
#include "util/fs.h"
#include "util/layout.h"
#include "util/project.h"
#include "util/text.h"

namespace brevora::search {
namespace {

// Hits beyond this count are still collected, then dropped by append_part.
constexpr std::size_t kPerPart = 50;

void search_file(const std::string& path, const std::string& lowered_query, const std::string& category,
                 std::vector<SearchResult>& results) {
  auto content = fs::read_text(path);
  if (!content) return;
  std::vector<std::string_view> lines = text::lines(*content);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The query arrives already lowercased, so only the line is lowered here; a match may sit
    // anywhere in the line.
    if (lowercase(lines[i]).find(lowered_query) == std::string::npos) continue;
    LineContext context = context_around(lines, i);
    SearchResult r;
    r.file_path = text::lossy_utf8(path);
    r.file_name = text::lossy_utf8(fs::file_name(path));
    r.category = category;
    r.line_number = i + 1;
    r.line_content = std::string(lines[i]);
    r.context_before = std::move(context.before);
    r.context_after = std::move(context.after);
    results.push_back(std::move(r));
  }
}

void append_part(std::vector<SearchResult>& answer, std::vector<SearchResult> part) {
  // Truncation keeps scan order, so the first 50 hits of the part survive.
  if (part.size() > kPerPart) part.resize(kPerPart);
  std::move(part.begin(), part.end(), std::back_inserter(answer));
}

// Hits read below project.root(), named below the project's path instead.
void name_by_path(std::vector<SearchResult>& hits, const Project& project) {
  if (project.root() == project.path()) return;
  const std::string named = text::lossy_utf8(project.path());
  // Replaces the root prefix, e.g. root "/a/b", path "/p": "/a/b/specs/x.md" becomes
  // "/p/specs/x.md".
  for (SearchResult& hit : hits) hit.file_path = named + hit.file_path.substr(project.root().size());
}

}  // namespace

void search_recursive(const std::string& folder, const std::string& lowered_query, const std::string& category,
                      std::vector<SearchResult>& results) {
  for_each_markdown_file(folder,
                         [&](const std::string& path) { search_file(path, lowered_query, category, results); });
}

void search_in_directory(const std::string& folder, const std::string& query, const std::string& category,
                         std::vector<SearchResult>& results) {
  std::string lowered = lowercase(query);
  if (fs::exists(folder)) search_recursive(folder, lowered, category, results);
}

std::vector<SearchResult> file_search(const std::string& project_path, const std::string& query,
                                      const std::optional<std::string>& scope) {
  // Every part is read in the folder the path named as the search began.
  const Project project = Project::open(project_path);
  const std::string& root = project.root();
  std::vector<SearchResult> answer;
  bool all = !scope;
  // A scope other than the three names leaves all flags false, giving an empty answer.
  bool specs = all || *scope == "spec";
  bool changes = all || *scope == "change";
  bool archive = all || *scope == "archive";

  if (specs) {
    std::vector<SearchResult> part;
    search_in_directory(layout::specs(root), query, "spec", part);
    append_part(answer, std::move(part));
  }
  if (changes) {
    std::vector<SearchResult> part;
    // An unreadable changes folder still appends an empty part.
    if (auto entries = fs::list_dir(layout::changes(root))) {
      for (const fs::DirEntry& entry : *entries) {
        // The archive folder is skipped here because it is searched as its own part.
        if (entry.name == "archive" || !fs::is_dir(entry.path)) continue;
        search_in_directory(entry.path, query, "change", part);
      }
    }
    append_part(answer, std::move(part));
  }
  if (archive) {
    std::vector<SearchResult> part;
    search_in_directory(layout::archive(root), query, "archived", part);
    append_part(answer, std::move(part));
  }
  name_by_path(answer, project);
  return answer;
}

}  // namespace brevora::search
