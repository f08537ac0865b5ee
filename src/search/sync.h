#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "search/connection.h"
#include "util/result.h"

// Keeping the index in step with the project's Markdown; a Connection's functions run under the index lock, the rest are pure.

namespace brevora::search {

// The kind of an index row, stored as its text in `documents.doc_type`.
enum class DocType { kSpec, kChange, kArchive, kProject };

// "spec", "change", "archive" or "project".
const char* doc_type_text(DocType type);

// The stored path keys that one full synchronisation wrote or found unchanged.
using SyncedSet = std::unordered_set<std::string>;

// Keeps the `documents` table (and through its triggers the full-text table)
// in step with the project's OpenSpec Markdown. Stateless.
struct SyncManager {
  // The path relative to `root` by components, "/"-separated, invalid UTF-8
  // replaced by U+FFFD; a path not under `root` keeps its whole path.
  static std::string relative_path(const std::string& root, const std::string& path);

  // `path` with its part below `root` (by components, as relative_path takes
  // it) put below `folder` instead, its bytes kept; a path not under `root`
  // as it is. Pure.
  static std::string rebased(const std::string& root, const std::string& folder, const std::string& path);

  // The type a path's relative location gives: "openspec/specs/..." spec,
  // "openspec/changes/archive/..." archive, other "openspec/changes/..."
  // change, "openspec/project.md" project; none otherwise, outside `root`,
  // and inside what an interrupted deletion of an archived change left
  // (archive_name::deleting_name). Touches neither the disk nor the index.
  static std::optional<DocType> get_doc_type(const std::string& root, const std::string& path);

  // Reads the file and stores its row (path key, type, title, content,
  // modification time in whole seconds). Writes nothing when the stored row
  // already holds both that time and that content. Fails with the read's,
  // the time's or SQLite's error text.
  [[nodiscard]] static Result<void> sync_file(Connection& conn, const std::string& root, const std::string& path,
                                              DocType type);

  // Deletes the row of the file's path key; a key without a row is success.
  [[nodiscard]] static Result<void> delete_file(Connection& conn, const std::string& root, const std::string& path);

  // Synchronises every "md" file below `folder` (links followed, a folder
  // already on the current walk skipped) as `type`, adding each synchronised
  // key to `synced`. Per-file failures are skipped, except a statement
  // stopped by its budget: that ends the walk, and when `over_budget` is
  // given its error is stored there. Returns the count.
  static std::size_t sync_directory(Connection& conn, const std::string& root, const std::string& folder, DocType type,
                                    SyncedSet& synced, Error* over_budget = nullptr);

  // Synchronises the whole project (project.md, specs, each change folder and
  // the archive) in one transaction, then deletes every row this pass did not
  // synchronise, and answers the file count. A statement past its budget
  // fails it at once with a rollback (a slow database costs one budget, not
  // one per file), as does a failed commit; a failed clean-up fails it with
  // the rows written kept. Without `<root>/openspec` answers 0, changing
  // nothing.
  [[nodiscard]] static Result<std::size_t> full_sync(Connection& conn, const std::string& root);

  // Deletes every row whose path is not in `synced`; stops at the first
  // failing statement.
  [[nodiscard]] static Result<void> cleanup_deleted(Connection& conn, const SyncedSet& synced);
};

// The step for one changed Markdown path that the file watcher reports: a
// removal deletes its row; otherwise a path of a known type is synchronised
// and any other path is left alone.
[[nodiscard]] Result<void> sync_changed_path(Connection& conn, bool removed, const std::string& root,
                                             const std::string& path);

// The title of a document: the text after "# " of the first line that,
// trimmed, starts with "# " (trimmed again); else the file name without its
// extension; else empty.
std::string document_title(std::string_view text, const std::string& path);

}  // namespace brevora::search
