#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "util/result.h"

namespace brevora::search {

// One open SQLite connection, closed when the object goes away. Opened
// read-write, created when missing, without SQLite's own per-connection mutex
// (its owner serialises every use), with extended result codes and a busy
// timeout of 5000 ms.
class Connection {
 public:
  static Result<Connection> open(const std::string& path);

  Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  sqlite3* handle() const { return db_; }
  // The text of the connection's most recent error.
  std::string error_text() const;
  // Runs one or more statements without parameters.
  Result<void> exec(const char* sql);

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// A prepared statement of one connection, finalised when it goes away.
// Parameters are numbered from 1, columns from 0.
class Statement {
 public:
  static Result<Statement> prepare(Connection& conn, std::string_view sql);

  Statement(Statement&& other) noexcept
      : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Result<void> bind_text(int index, std::string_view value);
  Result<void> bind_int64(int index, int64_t value);
  // True when a row is ready, false when the statement is done.
  Result<bool> step();
  // Column values of the current row. column_text fails for a null value.
  Result<std::string> column_text(int index) const;
  int64_t column_int64(int index) const;
  int column_type(int index) const { return sqlite3_column_type(stmt_, index); }

 private:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  std::string error_text() const;
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

// The holder of the process's one index connection (the slot), together with
// the project folder it belongs to. Every index operation runs through it, one
// at a time, under its index lock.
//
// Start-ups of the index (init followed by a full synchronisation) are
// serialised separately by start-up turns: a ticket drawn when the start-up is
// asked for, and a turn taken in ticket order. The turn is always taken before
// the index lock and never while holding it.
class DatabaseManager {
 public:
  DatabaseManager() = default;
  DatabaseManager(const DatabaseManager&) = delete;
  DatabaseManager& operator=(const DatabaseManager&) = delete;

  // Opens `<project_path>/.brevora/brevora.db` (creating the folder), rebuilds
  // it when it is not a database of the current schema version, and stores
  // it in the slot for `project_path`, closing the connection there. True:
  // the database was created or rebuilt and holds only its version row.
  // False: an existing database was kept. On failure the slot is emptied and
  // the error text returned. `stored`, when given, receives the identity of
  // the stored connection (see with_stored_connection).
  Result<bool> init(const std::string& project_path, uint64_t* stored = nullptr);

  // Runs `op(Connection&)` on the open connection under the index lock and
  // returns its Result; with an empty slot returns "Database not initialized"
  // without running it.
  template <class Op>
  auto with_connection(Op&& op) -> decltype(op(std::declval<Connection&>())) {
    std::lock_guard lock(mutex_);
    if (!slot_) return Err(kNotInitialized);
    return op(slot_->connection);
  }

  // As with_connection, but a connection that belongs to another project
  // counts as no connection ("Database not initialized").
  template <class Op>
  auto with_project_connection(const std::string& project_path, Op&& op)
      -> decltype(op(std::declval<Connection&>())) {
    std::lock_guard lock(mutex_);
    if (!slot_ || slot_->project_path != project_path) return Err(kNotInitialized);
    return op(slot_->connection);
  }

  // As with_connection, but only while the slot still holds the connection
  // that init reported as `stored`.
  template <class Op>
  auto with_stored_connection(uint64_t stored, Op&& op) -> decltype(op(std::declval<Connection&>())) {
    std::lock_guard lock(mutex_);
    if (!slot_ || slot_->id != stored) return Err(kNotInitialized);
    return op(slot_->connection);
  }

  // Closes the open connection, if any, and empties the slot.
  void close();

  // Start-up turns. draw_ticket is called when a start-up is asked for;
  // wait_for_turn blocks until every earlier ticket has finished or been
  // given up; finish_turn (after the turn) or give_up (instead of taking it)
  // lets the next ticket go.
  uint64_t draw_ticket();
  void wait_for_turn(uint64_t ticket);
  void finish_turn(uint64_t ticket);
  void give_up(uint64_t ticket) { finish_turn(ticket); }

  static constexpr const char* kNotInitialized = "Database not initialized";

 private:
  struct Slot {
    Connection connection;
    std::string project_path;
    uint64_t id;
  };
  void store(Connection conn, const std::string& project_path, uint64_t* stored);
  void empty_slot();

  std::mutex mutex_;  // the index lock
  std::optional<Slot> slot_;
  uint64_t next_id_ = 1;

  std::mutex turn_mutex_;
  std::condition_variable turn_changed_;
  uint64_t next_ticket_ = 0;
  uint64_t serving_ = 0;
  std::set<uint64_t> finished_;  // tickets done ahead of their turn
};

// The process-wide manager: empty until the first start-up, never destroyed.
extern DatabaseManager& DB_MANAGER;

}  // namespace brevora::search
