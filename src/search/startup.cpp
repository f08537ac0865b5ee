#include "search/startup.h"

#include <exception>
#include <thread>

#include "search/connection.h"
#include "search/sync.h"
#include "util/log.h"

namespace brevora::search {
namespace {

void emit_outcome(AppHandle& app, bool ready) {
  try {
    app.emit(kReadyEvent, Json(ready ? "ready" : "error"));
  } catch (const std::exception&) {
    // The views learn nothing more; the start-up itself is over.
  }
}

// The full synchronisation of the stored connection, reading the folder its
// init held.
Result<std::size_t> sync_stored(DatabaseManager& manager, uint64_t stored) {
  return manager.with_stored_connection(
      stored, [&](Connection& conn, const Project& project) { return SyncManager::full_sync(conn, project.root()); });
}

// Opens the index and synchronises it, only on the connection this start-up
// stored: a close in between leaves nothing to synchronise. A kept database
// on which a statement overran its budget is built again once from empty.
bool open_and_sync(DatabaseManager& manager, const std::string& project_path) {
  uint64_t stored = 0;
  auto opened = manager.init(project_path, &stored);
  if (!opened) return false;
  auto synced = sync_stored(manager, stored);
  if (!synced && !*opened && synced.error().is_over_budget()) {
    log::warn("search::startup", synced.error() + ", rebuilding database");
    if (!manager.rebuild(project_path, &stored)) return false;
    synced = sync_stored(manager, stored);
  }
  return synced.has_value();
}

void run_startup(std::string project_path, AppHandle* app, DatabaseManager* manager, uint64_t ticket) {
  manager->wait_for_turn(ticket);
  bool ready = open_and_sync(*manager, project_path);
  emit_outcome(*app, ready);
  manager->finish_turn(ticket);
}

}  // namespace

void init_search_db(const std::string& project_path, AppHandle& app, DatabaseManager& manager) {
  uint64_t ticket = manager.draw_ticket();
  try {
    std::thread(run_startup, project_path, &app, &manager, ticket).detach();
  } catch (const std::exception&) {
    manager.give_up(ticket);
    emit_outcome(app, false);
  }
}

}  // namespace brevora::search
