#pragma once

#include <sqlite3.h>

#include "search/connection.h"
#include "util/result.h"

// The FTS5 auxiliary function excerpt(): the text of FTS5's snippet(), found in time linear in the row's matches.

namespace brevora::search {

// Registers excerpt() for the FTS5 tables of `db`. It takes snippet()'s
// arguments, excerpt(table, column, open, close, ellipsis, tokens), and
// answers snippet()'s text byte for byte: the same window of `tokens` tokens
// (the best-scoring one, centred on its matches, or one that starts a
// sentence), the same marks around the matches and the same ellipses. It
// slides two windows over the matches instead of scoring every window
// against every match, and counts phrases with the same matches in a row (a
// word repeated in the query) once, with their number. Once `budget`'s
// deadline has passed it fails and marks the budget overrun.
// Called once per connection by its opener; `budget` outlives `db`.
[[nodiscard]] Result<void> register_excerpt(sqlite3* db, Connection::Budget* budget);

}  // namespace brevora::search
