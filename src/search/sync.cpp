/*
 * Writes the project's OpenSpec Markdown into the documents table and removes rows for files that
 * are gone. Rows are keyed by paths relative to the root, and get_doc_type chooses each row's kind
 * from that key. full_sync walks project.md, specs and every change folder in one transaction. It
 * collects each written or unchanged key in a SyncedSet, which cleanup_deleted then uses to drop
 * every other row. sync_changed_path handles one watched path at a time.
 */
#include "search/sync.h"

#include <algorithm>
#include <vector>

#include "search/walk.h"
#include "util/archive_name.h"
#include "util/fs.h"
#include "util/layout.h"
#include "util/temp_files.h"
#include "util/text.h"

namespace brevora::search {
namespace {

// The "/"-joined text of `path` below `root`, or none when it does not lie there.
std::optional<std::string> relative_under(const std::string& root, const std::string& path) {
  // The comparison goes by components, so a root of "/a/b" does not claim "/a/bc/x.md"; the lossy
  // conversion makes every key valid UTF-8 text.
  std::optional<std::string> part = fs::part_below(root, path);
  if (!part) return std::nullopt;
  return text::lossy_utf8(*part);
}

}  // namespace

const char* doc_type_text(DocType type) {
  switch (type) {
    case DocType::kSpec: return "spec";
    case DocType::kChange: return "change";
    case DocType::kArchive: return "archive";
    case DocType::kProject: return "project";
  }
  return "";
}

std::string document_title(std::string_view content, const std::string& path) {
  for (std::string_view line : text::lines(content)) {
    std::string_view trimmed = text::trim(line);
    // A line "  #  Intro " trims to "#  Intro" and gives the title "Intro"; "#Intro" and "##
    // Intro" do not count.
    if (trimmed.starts_with("# ")) return std::string(text::trim(trimmed.substr(2)));
  }
  return text::lossy_utf8(fs::file_stem(path));
}

std::string SyncManager::relative_path(const std::string& root, const std::string& path) {
  if (auto relative = relative_under(root, path)) return *relative;
  return text::lossy_utf8(path);
}

std::string SyncManager::rebased(const std::string& root, const std::string& folder, const std::string& path) {
  std::optional<std::string> part = fs::part_below(root, path);
  if (!part) return path;
  // With root "/p" and folder "/q", "/p/openspec/a.md" becomes "/q/openspec/a.md" and "/p" becomes
  // "/q"; the bytes are not converted, so the result still names the file on disk.
  return part->empty() ? folder : fs::join(folder, *part);
}

std::optional<DocType> SyncManager::get_doc_type(const std::string& root, const std::string& path) {
  std::optional<std::string> relative = relative_under(root, path);
  if (!relative) return std::nullopt;
  // Nothing inside a folder being built (the layout of a new capability).
  for (std::size_t at = 0; at < relative->size();) {
    std::size_t end = std::min(relative->find('/', at), relative->size());
    if (temp_files::is_temporary(std::string_view(*relative).substr(at, end - at))) return std::nullopt;
    at = end + 1;
  }
  if (relative->starts_with("openspec/specs/")) return DocType::kSpec;
  if (relative->starts_with("openspec/changes/archive/")) {
    std::string_view item = std::string_view(*relative).substr(std::string_view("openspec/changes/archive/").size());
    // Only the archived change's own folder, the first component after the prefix, is tested.
    if (archive_name::is_hidden(item.substr(0, item.find('/')))) return std::nullopt;  // on its way out
    return DocType::kArchive;
  }
  if (relative->starts_with("openspec/changes/")) return DocType::kChange;
  if (*relative == "openspec/project.md") return DocType::kProject;
  return std::nullopt;
}

Result<void> SyncManager::sync_file(Connection& conn, const std::string& root, const std::string& path,
                                    DocType type) {
  std::string key = relative_path(root, path);
  auto content = fs::read_text(path);
  if (!content) return Err(content.error());
  std::string title = document_title(*content, path);
  auto modified = fs::modified_seconds(path);
  if (!modified) return Err(modified.error());
  // Rejected before any write, so updated_at only ever holds a non-negative second count.
  if (*modified < 0) return Err("modification time lies before the Unix epoch");

  // A failed check (prepare, bind or step) is not an error; it only means the upsert runs. A
  // touched file whose text is unchanged is still rewritten, because the times differ.
  if (auto check = Statement::prepare(conn, "SELECT updated_at, content FROM documents WHERE path = ?1")) {
    if (check->bind_text(1, key)) {
      auto row = check->step();
      if (row && *row && check->column_type(0) == SQLITE_INTEGER && check->column_int64(0) == *modified) {
        auto stored = check->column_text(1);
        if (stored && *stored == *content) return {};
      }
    }
  }

  auto upsert = Statement::prepare(conn,
                                   "INSERT INTO documents (path, doc_type, title, content, updated_at) "
                                   "VALUES (?1, ?2, ?3, ?4, ?5) "
                                   "ON CONFLICT(path) DO UPDATE SET "
                                   "doc_type = excluded.doc_type, title = excluded.title, "
                                   "content = excluded.content, updated_at = excluded.updated_at");
  if (!upsert) return Err(upsert.error());
  if (auto b = upsert->bind_text(1, key); !b) return b;
  if (auto b = upsert->bind_text(2, doc_type_text(type)); !b) return b;
  if (auto b = upsert->bind_text(3, title); !b) return b;
  if (auto b = upsert->bind_text(4, *content); !b) return b;
  if (auto b = upsert->bind_int64(5, *modified); !b) return b;
  if (auto done = upsert->step(); !done) return Err(done.error());
  return {};
}

Result<void> SyncManager::delete_file(Connection& conn, const std::string& root, const std::string& path) {
  auto remove = Statement::prepare(conn, "DELETE FROM documents WHERE path = ?1");
  if (!remove) return Err(remove.error());
  // The key is built exactly as sync_file builds it, so a removal finds the row written for that
  // path.
  if (auto b = remove->bind_text(1, relative_path(root, path)); !b) return b;
  if (auto done = remove->step(); !done) return Err(done.error());
  return {};
}

std::size_t SyncManager::sync_directory(Connection& conn, const std::string& root, const std::string& folder,
                                        DocType type, SyncedSet& synced, Error* over_budget) {
  std::size_t count = 0;
  bool stopped = false;
  for_each_markdown_file(folder, [&](const std::string& path) {
    if (stopped) return;
    if (auto done = sync_file(conn, root, path, type); !done) {
      // Other failures are skipped without adding the key to synced, so a full_sync's clean-up
      // drops that file's old row.
      if (!done.error().is_over_budget()) return;
      stopped = true;
      if (over_budget) *over_budget = done.error();
      return;
    }
    synced.insert(relative_path(root, path));
    ++count;
  });
  return count;
}

Result<std::size_t> SyncManager::full_sync(Connection& conn, const std::string& root) {
  std::string openspec = layout::openspec(root);
  // Returns before BEGIN, so neither the walk nor cleanup_deleted runs and every existing row
  // stays.
  if (!fs::exists(openspec)) return 0;
  if (auto begun = conn.exec("BEGIN"); !begun) return Err(begun.error());

  SyncedSet synced;
  std::size_t count = 0;
  // An empty Error means no statement has run over its budget; each stage below checks this before
  // it starts.
  Error over_budget;
  std::string project = fs::join(openspec, "project.md");
  if (fs::exists(project)) {
    if (auto done = sync_file(conn, root, project, DocType::kProject)) {
      synced.insert(relative_path(root, project));
      ++count;
    } else if (done.error().is_over_budget()) {
      over_budget = done.error();
    }
  }
  std::string specs = layout::specs(root);
  if (over_budget.empty() && fs::exists(specs)) {
    count += sync_directory(conn, root, specs, DocType::kSpec, synced, &over_budget);
  }
  std::string changes = layout::changes(root);
  if (over_budget.empty() && fs::exists(changes)) {
    // When the changes folder cannot be listed, no change is synchronised; files lying directly in
    // it, outside any subfolder, are never synchronised here.
    if (auto entries = fs::list_dir(changes)) {
      for (const fs::DirEntry& entry : *entries) {
        if (!over_budget.empty()) break;
        if (!fs::is_dir(entry.path)) continue;
        // The folder named "archive" is typed archive as a whole; every other subfolder is one
        // change.
        DocType type = entry.name == "archive" ? DocType::kArchive : DocType::kChange;
        count += sync_directory(conn, root, entry.path, type, synced, &over_budget);
      }
    }
  }
  if (!over_budget.empty()) {
    // An interrupted write can already have ended the transaction in SQLite, so ROLLBACK is issued
    // only while one is still open.
    if (sqlite3_get_autocommit(conn.handle()) == 0) (void)conn.exec("ROLLBACK");  // nothing of a stopped pass stays
    return Err(over_budget);
  }
  Result<void> cleaned = cleanup_deleted(conn, synced);

  // What was written stays written even when the clean-up failed.
  if (sqlite3_get_autocommit(conn.handle()) == 0) {
    // A failed COMMIT can leave the transaction open; ROLLBACK closes it so the connection is not
    // left inside one.
    if (auto committed = conn.exec("COMMIT"); !committed) {
      (void)conn.exec("ROLLBACK");
      return Err(committed.error());
    }
  }
  if (!cleaned) return Err(cleaned.error());
  return count;
}

Result<void> SyncManager::cleanup_deleted(Connection& conn, const SyncedSet& synced) {
  auto select = Statement::prepare(conn, "SELECT path FROM documents");
  if (!select) return Err(select.error());
  // Keys are collected first and deleted only after the SELECT has stepped to its end, so the
  // table does not change under the running query.
  std::vector<std::string> stale;
  while (true) {
    auto row = select->step();
    if (!row) return Err(row.error());
    if (!*row) break;
    auto path = select->column_text(0);
    if (path && !synced.contains(*path)) stale.push_back(std::move(*path));
  }
  for (const std::string& path : stale) {
    auto remove = Statement::prepare(conn, "DELETE FROM documents WHERE path = ?1");
    if (!remove) return Err(remove.error());
    if (auto b = remove->bind_text(1, path); !b) return b;
    if (auto done = remove->step(); !done) return Err(done.error());
  }
  return {};
}

Result<void> sync_changed_path(Connection& conn, bool removed, const std::string& root, const std::string& path) {
  // Removals skip the type check, so a row is deleted even when its path no longer has a known
  // type.
  if (removed) return SyncManager::delete_file(conn, root, path);
  std::optional<DocType> type = SyncManager::get_doc_type(root, path);
  if (!type) return {};
  return SyncManager::sync_file(conn, root, path, *type);
}

}  // namespace brevora::search
