#pragma once

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "search/folder_vfs.h"
#include "search/statement_timer.h"
#include "util/project.h"
#include "util/result.h"

// The index's SQLite connections and their holder DB_MANAGER; the manager is thread-safe, a Connection or Statement is not.

namespace brevora::search {

// The longest a statement of an index connection may run unless its opener
// gives another budget: from its first step to its last, or one exec call.
// The database file comes with the project, so nothing it holds may keep the
// index lock for longer.
inline constexpr std::chrono::milliseconds kStatementBudget = std::chrono::seconds(10);

// One open SQLite connection, closed when the object goes away. Opened
// read-write, created when missing, without SQLite's per-connection mutex
// (the caller serialises every use), with extended result codes, a 5000 ms
// busy timeout, SQLite's defensive mode (no writes that corrupt the file on
// purpose), the auxiliary function excerpt() (search/excerpt.h) and a
// statement budget: a statement that runs past it fails with an error for
// which is_over_budget() is true. The budget is kept by the progress handler
// between SQLite's steps, by a timer thread that interrupts the connection
// inside FTS5's own loops, and by excerpt() in its loops.
class Connection {
 public:
  [[nodiscard]] static Result<Connection> open(const std::string& path,
                                               std::chrono::milliseconds budget = kStatementBudget);
  // As open(), through `vfs`: SQLite is given `path`, the database file's
  // path, but the file and its journals are those of `vfs`'s held folder,
  // wherever that path leads by then (see FolderVfs). The connection keeps
  // `vfs` while it lives.
  [[nodiscard]] static Result<Connection> open_in(std::shared_ptr<FolderVfs> vfs, const std::string& path,
                                                  std::chrono::milliseconds budget = kStatementBudget);
  // A private database in memory, with the same settings.
  [[nodiscard]] static Result<Connection> open_in_memory(std::chrono::milliseconds budget = kStatementBudget);

  Connection(Connection&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)), budget_(std::move(other.budget_)), vfs_(std::move(other.vfs_)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  sqlite3* handle() const { return db_; }
  // The text of the connection's most recent error.
  std::string error_text() const;
  // Runs one or more statements without parameters.
  [[nodiscard]] Result<void> exec(const char* sql);

  // The clock of the running statement; shared with the progress handler,
  // the timer and excerpt().
  struct Budget {
    std::chrono::milliseconds limit;
    std::chrono::steady_clock::time_point deadline;
    std::atomic<bool> overran = false;  // set by whichever stopped the statement
    StatementTimer timer;
    void start();
    // True once the deadline has passed; marks the budget as overrun.
    bool past_deadline();
    // The error of a failed statement: the budget's error (is_over_budget())
    // when it stopped the statement, else SQLite's text.
    Error error_text(sqlite3* db) const;
  };

 private:
  friend class Statement;
  [[nodiscard]] static Result<Connection> open_with(const std::string& name, int flags,
                                                    std::chrono::milliseconds budget,
                                                    std::shared_ptr<FolderVfs> vfs = nullptr);
  Connection(sqlite3* db, std::unique_ptr<Budget> budget, std::shared_ptr<FolderVfs> vfs)
      : db_(db), budget_(std::move(budget)), vfs_(std::move(vfs)) {}
  void close();
  sqlite3* db_ = nullptr;
  std::unique_ptr<Budget> budget_;  // stable address for the progress handler
  std::shared_ptr<FolderVfs> vfs_;  // outlives db_
};

// A prepared statement of one connection, finalised when it goes away; it
// must not outlive that connection and is used under the same lock.
// Parameters are numbered from 1, columns from 0.
class Statement {
 public:
  [[nodiscard]] static Result<Statement> prepare(Connection& conn, std::string_view sql);

  Statement(Statement&& other) noexcept
      : db_(other.db_), budget_(other.budget_), stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  [[nodiscard]] Result<void> bind_text(int index, std::string_view value);
  [[nodiscard]] Result<void> bind_int64(int index, int64_t value);
  // True when a row is ready, false when the statement is done.
  [[nodiscard]] Result<bool> step();
  // Column values of the current row. column_text fails for a null value.
  [[nodiscard]] Result<std::string> column_text(int index) const;
  // As column_text, without a copy: the text stays SQLite's, valid until the
  // next step, reset or finalisation of the statement.
  [[nodiscard]] Result<std::string_view> column_view(int index) const;
  int64_t column_int64(int index) const;
  int column_type(int index) const { return sqlite3_column_type(stmt_, index); }

 private:
  Statement(sqlite3* db, Connection::Budget* budget, sqlite3_stmt* stmt) : db_(db), budget_(budget), stmt_(stmt) {}
  std::string error_text() const;
  sqlite3* db_;
  Connection::Budget* budget_;
  sqlite3_stmt* stmt_;
};

// The holder of the process's one index connection (the slot), together with
// the project it belongs to: its path, and its folder as init resolved the
// path, held open while the slot holds the connection. Every index operation
// runs through it, one at a time, under its index lock.
//
// Start-ups of the index (init followed by a full synchronisation) are
// serialised separately by start-up turns: a ticket drawn when the start-up is
// asked for, and a turn taken in ticket order. The turn is always taken before
// the index lock and never while holding it.
//
// Every member is safe from any thread. The start-up threads (init_search_db)
// call init, rebuild and with_stored_connection within their turn, the
// command thread runs searches and close, the watcher thread its index steps.
// An op runs under the index lock, so it must not call the manager again (the
// lock is not recursive), nor start or stop the file watcher, which waits for
// a thread that may be waiting for that lock. init and rebuild open and
// remove the database's files outside the index lock: only the turns keep
// two start-ups apart.
class DatabaseManager {
 public:
  // The connections it opens get `statement_budget`.
  explicit DatabaseManager(std::chrono::milliseconds statement_budget = kStatementBudget)
      : statement_budget_(statement_budget) {}
  DatabaseManager(const DatabaseManager&) = delete;
  DatabaseManager& operator=(const DatabaseManager&) = delete;

  // Resolves `project_path` once (Project::open) and, in the folder it
  // names, opens `.brevora/brevora.db` (creating the folder), rebuilds it
  // when it is not of the current schema version, and stores it in the slot
  // with that Project, closing the connection and the folder there. True:
  // created or rebuilt, holding only its version row; false: an existing
  // database was kept. On failure the slot is empty. `stored`, when given,
  // receives the stored connection's identity (see with_stored_connection).
  // The data folder must lie inside the project; it is held from that check
  // on, and the database and its journals are opened, created and removed in
  // it (FolderVfs), so a folder renamed away or replaced by a link later
  // keeps them. Error texts name the project by `project_path`.
  [[nodiscard]] Result<bool> init(const std::string& project_path, uint64_t* stored = nullptr);

  // As init, but the database is always built again from empty, in the
  // folder the slot holds for `project_path` (resolved afresh when the slot
  // holds another project's index or none).
  [[nodiscard]] Result<bool> rebuild(const std::string& project_path, uint64_t* stored = nullptr);

  // Runs `op(Connection&)` on the open connection under the index lock and
  // returns its Result; with an empty slot returns "Database not initialized"
  // without running it.
  template <class Op>
  auto with_connection(Op&& op) -> decltype(op(std::declval<Connection&>())) {
    std::lock_guard lock(mutex_);
    if (!slot_) return Err(kNotInitialized);
    return op(slot_->connection);
  }

  // As with_connection, but `op(Connection&, const Project&)` is also handed
  // the project the index belongs to: what it reads of the project, it reads
  // below the Project's root(), the folder init held, which stays open while
  // the op runs. A connection that belongs to another project counts as no
  // connection ("Database not initialized").
  template <class Op>
  auto with_project_connection(const std::string& project_path, Op&& op)
      -> decltype(op(std::declval<Connection&>(), std::declval<const Project&>())) {
    std::lock_guard lock(mutex_);
    if (!slot_ || slot_->project->path() != project_path) return Err(kNotInitialized);
    return op(slot_->connection, *slot_->project);
  }

  // As with_project_connection, but only while the slot still holds the
  // connection that init reported as `stored`.
  template <class Op>
  auto with_stored_connection(uint64_t stored, Op&& op)
      -> decltype(op(std::declval<Connection&>(), std::declval<const Project&>())) {
    std::lock_guard lock(mutex_);
    if (!slot_ || slot_->id != stored) return Err(kNotInitialized);
    return op(slot_->connection, *slot_->project);
  }

  // Closes the open connection and its project's folder, if any, and empties
  // the slot.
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
  // The project is shared with a rebuild that reuses its folder.
  struct Slot {
    Connection connection;
    std::shared_ptr<const Project> project;
    uint64_t id;
  };
  // Opens the database in `project`'s folder, or builds it when `from_empty`
  // is set or it is missing or stale, and stores it.
  [[nodiscard]] Result<bool> open_index(std::shared_ptr<const Project> project, bool from_empty, uint64_t* stored);
  [[nodiscard]] Result<bool> create(std::shared_ptr<FolderVfs> vfs, std::shared_ptr<const Project> project,
                                    const std::string& file, uint64_t* stored);
  void store(Connection conn, std::shared_ptr<const Project> project, uint64_t* stored);
  void empty_slot();

  const std::chrono::milliseconds statement_budget_;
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
