/*
 * Creates the search index's tables, its full-text table and the triggers that feed it, and
 * recognises a database holding exactly that schema. check_schema_version compares the
 * sqlite_master rows that schema_entries reads in a fixed order with those of a reference database
 * that init_schema builds in memory on first use, then reads the version row. Because the
 * reference comes from a freshly built database, the expected statement text is whatever this
 * program's SQLite stores.
 */
#include "search/schema.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace brevora::search {
namespace {

// One row of sqlite_master; `sql` is none for SQLite's own indexes.
struct SchemaEntry {
  std::string type;
  std::string name;
  std::string table;
  std::optional<std::string> sql;
  bool operator==(const SchemaEntry&) const = default;
};

// Sorting by type then name makes two databases with the same objects give equal vectors whatever
// order they were created in. The first failing prepare, step or column read ends the read with
// its error.
Result<std::vector<SchemaEntry>> schema_entries(Connection& conn) {
  auto select = Statement::prepare(conn, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name");
  if (!select) return Err(select.error());
  std::vector<SchemaEntry> entries;
  while (true) {
    auto more = select->step();
    if (!more) return Err(more.error());
    if (!*more) break;
    SchemaEntry entry;
    for (auto [index, field] : {std::pair{0, &entry.type}, std::pair{1, &entry.name}, std::pair{2, &entry.table}}) {
      auto value = select->column_text(index);
      if (!value) return Err(value.error());
      *field = std::move(*value);
    }
    // A NULL statement stays none, so it never compares equal to a row whose statement is an empty
    // string.
    if (select->column_type(3) != SQLITE_NULL) {
      auto sql = select->column_text(3);
      if (!sql) return Err(sql.error());
      entry.sql = std::move(*sql);
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The schema as this program's SQLite writes it, read once from a database
// built in memory. None when it cannot be built, and then no file matches.
const std::optional<std::vector<SchemaEntry>>& expected_entries() {
  // The lambda runs on the first call only. A failure is cached as well, so it is never retried
  // and every later check returns false.
  static const std::optional<std::vector<SchemaEntry>> expected = []() -> std::optional<std::vector<SchemaEntry>> {
    auto conn = Connection::open_in_memory();
    if (!conn || !init_schema(*conn)) return std::nullopt;
    auto entries = schema_entries(*conn);
    if (!entries) return std::nullopt;
    return std::move(*entries);
  }();
  return expected;
}

}  // namespace

Result<void> init_schema(Connection& conn) {
  // The triggers keep documents_fts in step with documents: an insert adds the new title and
  // content, a delete sends fts5's 'delete' command with the old values, and an update does both.
  const char* tables[] = {
      "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER PRIMARY KEY)",
      "CREATE TABLE IF NOT EXISTS documents ("
      "id INTEGER PRIMARY KEY, "
      "path TEXT UNIQUE NOT NULL, "
      "doc_type TEXT NOT NULL, "
      "title TEXT, "
      "content TEXT NOT NULL, "
      "updated_at INTEGER NOT NULL)",
      "CREATE VIRTUAL TABLE IF NOT EXISTS documents_fts USING fts5("
      "title, content, content='documents', content_rowid='id')",
      "CREATE TRIGGER IF NOT EXISTS documents_ai AFTER INSERT ON documents BEGIN "
      "INSERT INTO documents_fts(rowid, title, content) VALUES (new.id, new.title, new.content); "
      "END; "
      "CREATE TRIGGER IF NOT EXISTS documents_ad AFTER DELETE ON documents BEGIN "
      "INSERT INTO documents_fts(documents_fts, rowid, title, content) "
      "VALUES ('delete', old.id, old.title, old.content); "
      "END; "
      "CREATE TRIGGER IF NOT EXISTS documents_au AFTER UPDATE ON documents BEGIN "
      "INSERT INTO documents_fts(documents_fts, rowid, title, content) "
      "VALUES ('delete', old.id, old.title, old.content); "
      "INSERT INTO documents_fts(rowid, title, content) VALUES (new.id, new.title, new.content); "
      "END;",
  };
  for (const char* sql : tables) {
    if (auto done = conn.exec(sql); !done) return done;
  }
  // OR REPLACE on the primary key lets init_schema run again on the same database without failing
  // on the existing version row.
  auto insert = Statement::prepare(conn, "INSERT OR REPLACE INTO schema_version (version) VALUES (?1)");
  if (!insert) return Err(insert.error());
  if (auto bound = insert->bind_int64(1, kSchemaVersion); !bound) return bound;
  if (auto stepped = insert->step(); !stepped) return Err(stepped.error());
  return {};
}

bool check_schema_version(Connection& conn) {
  const auto& expected = expected_entries();
  auto entries = schema_entries(conn);
  if (!expected || !entries || *entries != *expected) return false;
  auto query = Statement::prepare(conn, "SELECT version FROM schema_version LIMIT 1");
  if (!query) return false;
  auto row = query->step();
  if (!row || !*row) return false;
  // A version stored as text or real is refused rather than converted.
  if (query->column_type(0) != SQLITE_INTEGER) return false;
  int64_t version = query->column_int64(0);
  if (version < std::numeric_limits<int32_t>::min() || version > std::numeric_limits<int32_t>::max()) return false;
  return version == kSchemaVersion;
}

}  // namespace brevora::search
