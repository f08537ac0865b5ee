#pragma once

#include <string>

#include "util/app_handle.h"

// Opening or building a project's search index in the background.

namespace brevora::search {

// The event a start-up ends with; its payload is "ready" or "error".
inline constexpr const char* kReadyEvent = "search-db-ready";

// Starts the index start-up for `project_path` on a thread of its own and
// returns at once. Start-ups run one at a time in the order of their calls:
// each opens (or builds) the project's index in DB_MANAGER, brings it up to
// date with a full synchronisation on the connection it stored, and emits
// kReadyEvent once through `app`: "ready" when both succeeded, else "error".
// When no thread can be started, "error" is emitted from the calling thread.
// `app` must outlive the start-up.
void init_search_db(const std::string& project_path, AppHandle& app);

}  // namespace brevora::search
