#pragma once

#include "search/connection.h"
#include "util/result.h"

// The search index's schema: creating it and recognising it.

namespace brevora::search {

// The schema version this program writes and accepts.
inline constexpr int kSchemaVersion = 1;

// Creates the tables, the full-text table and its triggers when missing, and
// records the current version. Stops at the first failing statement and
// returns its SQLite error text.
[[nodiscard]] Result<void> init_schema(Connection& conn);

// True exactly when the database holds the schema init_schema creates and
// nothing else (every row of sqlite_master, by type, name, table and
// statement text, and no other row) and its first version row holds
// kSchemaVersion. The database comes with the project, so an extra trigger
// or view, or a table of the right name that is something else, is refused
// before any of it runs. Every failure (not a database, no table, no row,
// null, out of range, a statement over its budget) is false.
bool check_schema_version(Connection& conn);

}  // namespace brevora::search
