#include "search/schema.h"

#include <limits>

namespace brevora::search {

Result<void> init_schema(Connection& conn) {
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
  auto insert = Statement::prepare(conn, "INSERT OR REPLACE INTO schema_version (version) VALUES (?1)");
  if (!insert) return Err(insert.error());
  if (auto bound = insert->bind_int64(1, kSchemaVersion); !bound) return bound;
  if (auto stepped = insert->step(); !stepped) return Err(stepped.error());
  return {};
}

bool check_schema_version(Connection& conn) {
  auto query = Statement::prepare(conn, "SELECT version FROM schema_version LIMIT 1");
  if (!query) return false;
  auto row = query->step();
  if (!row || !*row) return false;
  if (query->column_type(0) != SQLITE_INTEGER) return false;
  int64_t version = query->column_int64(0);
  if (version < std::numeric_limits<int32_t>::min() || version > std::numeric_limits<int32_t>::max()) return false;
  return version == kSchemaVersion;
}

}  // namespace brevora::search
