#pragma once

#include <string>

#include "search/connection.h"
#include "util/app_handle.h"

// Opening or building a project's search index on a background thread; safe to call from any thread.

namespace brevora::search {

// The event a start-up ends with; its payload is "ready" or "error".
inline constexpr const char* kReadyEvent = "search-db-ready";

// Starts the index start-up for `project_path` on a new thread and returns
// at once. Start-ups of one manager run one at a time, in call order: each
// opens (or builds) the project's index in `manager`, brings it up to date
// with a full synchronisation of the connection it stored (reading the
// project folder the manager holds with it, so a link on the way re-pointed
// meanwhile feeds it nothing of another folder), and emits
// kReadyEvent once through `app` from its thread: "ready" when both
// succeeded, else "error". When no thread can be started, "error" is emitted
// from the calling thread. `app` and `manager` must outlive the start-up.
void init_search_db(const std::string& project_path, AppHandle& app, DatabaseManager& manager = DB_MANAGER);

}  // namespace brevora::search
