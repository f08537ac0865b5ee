#include "search/startup.h"

#include <exception>
#include <thread>

#include "search/connection.h"
#include "search/sync.h"

namespace brevora::search {
namespace {

void emit_outcome(AppHandle& app, bool ready) {
  try {
    app.emit(kReadyEvent, Json(ready ? "ready" : "error"));
  } catch (const std::exception&) {
    // The views learn nothing more; the start-up itself is over.
  }
}

// Opens the index and synchronises it, only on the connection this start-up
// stored: a close in between leaves nothing to synchronise.
bool open_and_sync(DatabaseManager& manager, const std::string& project_path) {
  uint64_t stored = 0;
  if (!manager.init(project_path, &stored)) return false;
  auto synced = manager.with_stored_connection(
      stored, [&](Connection& conn) { return SyncManager::full_sync(conn, project_path); });
  return synced.has_value();
}

void run_startup(std::string project_path, AppHandle* app, uint64_t ticket) {
  DatabaseManager& manager = DB_MANAGER;
  manager.wait_for_turn(ticket);
  bool ready = open_and_sync(manager, project_path);
  emit_outcome(*app, ready);
  manager.finish_turn(ticket);
}

}  // namespace

void init_search_db(const std::string& project_path, AppHandle& app) {
  uint64_t ticket = DB_MANAGER.draw_ticket();
  try {
    std::thread(run_startup, project_path, &app, ticket).detach();
  } catch (const std::exception&) {
    DB_MANAGER.give_up(ticket);
    emit_outcome(app, false);
  }
}

}  // namespace brevora::search
