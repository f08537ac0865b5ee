#pragma once

#include "search/connection.h"
#include "util/result.h"

namespace brevora::search {

// The schema version this program writes and accepts.
inline constexpr int kSchemaVersion = 1;

// Creates the tables, the full-text table and its triggers when missing, and
// records the current version. Stops at the first failing statement and
// returns its SQLite error text.
Result<void> init_schema(Connection& conn);

// True exactly when the database's first version row holds kSchemaVersion.
// Every failure (not a database, no table, no row, null, out of range) is false.
bool check_schema_version(Connection& conn);

}  // namespace brevora::search
