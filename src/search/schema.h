#pragma once

#include "search/connection.h"
#include "util/result.h"

// Creating and recognising the search index's schema; called under the index lock, like every use of a Connection.

namespace brevora::search {

// The schema version this program writes and accepts.
inline constexpr int kSchemaVersion = 1;

// Creates the tables, the full-text table and its triggers when missing, and
// records the current version. Stops at the first failing statement with its
// SQLite error text; what ran before it stays.
[[nodiscard]] Result<void> init_schema(Connection& conn);

// True exactly when sqlite_master holds the rows init_schema creates (by
// type, name, table and statement text) and no other, and the first version
// row holds kSchemaVersion. The database comes with the project, so an extra
// trigger or view is refused before any of it runs. Every failure is false.
// Writes nothing.
bool check_schema_version(Connection& conn);

}  // namespace brevora::search
