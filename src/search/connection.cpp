#include "search/connection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "search/excerpt.h"
#include "search/schema.h"
#include "util/data_folder.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/write_scope.h"

namespace brevora::search {
namespace {

constexpr const char* kLog = "search::connection";
constexpr std::string_view kOverBudget = "The index statement was stopped: it ran longer than ";
// How many virtual-machine steps pass between two looks at the clock.
constexpr int kProgressSteps = 1000;

int over_deadline(void* context) { return static_cast<Connection::Budget*>(context)->past_deadline() ? 1 : 0; }

// Runs before SQLite's first use: no memory statistics, which would take a
// process-wide lock on every allocation. Refused (and harmless) once
// SQLite has been set up by someone else.
void set_up_sqlite() {
  static const int configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  (void)configured;
}

std::string sqlite_open_error(sqlite3* db, int rc) {
  if (db) return sqlite3_errmsg(db);
  return sqlite3_errstr(rc);
}

// SQLite reads a file name that begins "file:" as a URI; a relative project
// path is given a "./" so that its folder names are only ever a path.
std::string plain_file_name(const std::string& path) {
  if (path.starts_with("/") || path.starts_with("./")) return path;
  return "./" + path;
}

// The index lies in the project's .brevora/ folder, which a cloned project
// may have made a link: the real paths of the database and its side files
// must lie inside the project.
Result<void> check_database_inside(const fs::WriteScope& scope, const std::string& file) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    if (Result<std::string> resolved = scope.resolve(file + suffix); !resolved) return Err(resolved.error());
  }
  return {};
}

// The data folder, checked and then held: the database's files are opened,
// created and removed in it by name, so a .brevora/ renamed away or swapped
// for a link after the check is not followed.
Result<std::shared_ptr<FolderVfs>> hold_checked_folder(const Project& project, const std::string& file) {
  const fs::WriteScope scope = project.scope();
  if (Result<void> inside = check_database_inside(scope, file); !inside) return Err(project.shown(inside.error()));
  set_up_sqlite();
  // A folder that is no longer there as checked (or never was a folder)
  // fails as SQLite's open of a file in it would.
  Result<int> folder = fs::open_folder(scope, fs::parent(file));
  if (!folder) return Err(sqlite3_errstr(SQLITE_CANTOPEN));
  return FolderVfs::hold(*folder, fs::file_name(file));
}

// Whether anything, a link included, stands at the database file's name.
bool database_exists(const FolderVfs& vfs) {
  struct stat st;
  return ::fstatat(vfs.folder(), vfs.file_name().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Removes the database file with the journal files SQLite keeps beside it.
void remove_database_files(const FolderVfs& vfs) {
  if (::unlinkat(vfs.folder(), vfs.file_name().c_str(), 0) != 0) {
    log::warn(kLog, "Failed to remove old database: " + fs::last_os_error());
  }
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    (void)::unlinkat(vfs.folder(), (vfs.file_name() + suffix).c_str(), 0);
  }
}

// Opens an existing database and keeps it when it holds the current schema
// version; otherwise closes it and logs why it is to be rebuilt.
std::optional<Connection> open_current(std::shared_ptr<FolderVfs> vfs, const std::string& file,
                                       std::chrono::milliseconds budget) {
  Result<Connection> existing = Connection::open_in(std::move(vfs), file, budget);
  if (!existing) {
    log::warn(kLog, "Failed to open database: " + existing.error() + ", rebuilding");
    return std::nullopt;
  }
  if (check_schema_version(*existing)) return std::move(*existing);
  {
    Connection closing = std::move(*existing);
  }
  log::info(kLog, "Schema version mismatch, rebuilding database");
  return std::nullopt;
}

}  // namespace


void Connection::Budget::start() {
  overran = false;
  deadline = std::chrono::steady_clock::now() + limit;
}

bool Connection::Budget::past_deadline() {
  if (std::chrono::steady_clock::now() < deadline) return false;
  overran = true;
  return true;
}

Error Connection::Budget::error_text(sqlite3* db) const {
  if (overran) return Error(std::string(kOverBudget) + std::to_string(limit.count()) + " ms", Error::Kind::kOverBudget);
  return sqlite3_errmsg(db);
}

Result<Connection> Connection::open(const std::string& path, std::chrono::milliseconds budget) {
  return open_with(plain_file_name(path), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, budget);
}

Result<Connection> Connection::open_in(std::shared_ptr<FolderVfs> vfs, const std::string& path,
                                       std::chrono::milliseconds budget) {
  return open_with(plain_file_name(path), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, budget,
                   std::move(vfs));
}

Result<Connection> Connection::open_in_memory(std::chrono::milliseconds budget) {
  return open_with(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, budget);
}

Result<Connection> Connection::open_with(const std::string& name, int flags, std::chrono::milliseconds budget,
                                         std::shared_ptr<FolderVfs> vfs) {
  set_up_sqlite();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, vfs ? vfs->name() : nullptr);
  if (rc != SQLITE_OK) {
    std::string text = sqlite_open_error(db, rc);
    sqlite3_close(db);
    return Err(text);
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  // The schema stays trusted: the triggers that keep the full-text table in
  // step write a virtual table, which an untrusted schema may not. What the
  // schema may hold is decided by check_schema_version instead.
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 1, nullptr);
  auto clock = std::make_unique<Budget>();
  clock->limit = budget;
  clock->start();
  sqlite3_progress_handler(db, kProgressSteps, over_deadline, clock.get());
  if (Result<void> registered = register_excerpt(db, clock.get()); !registered) {
    sqlite3_close(db);
    return Err(registered.error());
  }
  return Connection(db, std::move(clock), std::move(vfs));
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    budget_ = std::move(other.budget_);
    vfs_ = std::move(other.vfs_);
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  if (!db_) return;
  sqlite3* db = std::exchange(db_, nullptr);
  // sqlite3_close() first drops the statements of the full-text table's own
  // and refuses only while one of ours is left unfinalised. Such a statement
  // keeps SQLite's connection, and with it the file layer it opened its files
  // through, until it goes: that layer then stays for good.
  if (sqlite3_close(db) == SQLITE_BUSY) {
    if (vfs_) new std::shared_ptr<FolderVfs>(std::move(vfs_));
    sqlite3_close_v2(db);
  }
  vfs_.reset();
}

std::string Connection::error_text() const { return sqlite3_errmsg(db_); }

Result<void> Connection::exec(const char* sql) {
  char* message = nullptr;
  budget_->start();
  int rc = SQLITE_OK;
  {
    ArmedTimer armed(budget_->timer, db_, budget_->deadline, &budget_->overran);
    rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  }
  if (rc == SQLITE_OK) return {};
  Error error = budget_->overran ? budget_->error_text(db_) : Error(message ? message : sqlite3_errstr(rc));
  sqlite3_free(message);
  return Err(error);
}

Result<Statement> Statement::prepare(Connection& conn, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // Preparing the first statement reads the schema, itself a statement.
  conn.budget_->start();
  int rc = SQLITE_OK;
  {
    ArmedTimer armed(conn.budget_->timer, conn.handle(), conn.budget_->deadline, &conn.budget_->overran);
    rc = sqlite3_prepare_v2(conn.handle(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  }
  if (rc != SQLITE_OK) return Err(conn.budget_->error_text(conn.handle()));
  return Statement(conn.handle(), conn.budget_.get(), stmt);
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

std::string Statement::error_text() const { return sqlite3_errmsg(db_); }

Result<void> Statement::bind_text(int index, std::string_view value) {
  if (sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
    return Err(error_text());
  }
  return {};
}

Result<void> Statement::bind_int64(int index, int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return Err(error_text());
  return {};
}

Result<bool> Statement::step() {
  if (!sqlite3_stmt_busy(stmt_)) budget_->start();
  int rc = SQLITE_OK;
  {
    ArmedTimer armed(budget_->timer, db_, budget_->deadline, &budget_->overran);
    rc = sqlite3_step(stmt_);
  }
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return Err(budget_->error_text(db_));
}

Result<std::string> Statement::column_text(int index) const {
  auto view = column_view(index);
  if (!view) return Err(view.error());
  return std::string(*view);
}

Result<std::string_view> Statement::column_view(int index) const {
  if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) return Err("Invalid column type Null at index: " + std::to_string(index));
  const unsigned char* text = sqlite3_column_text(stmt_, index);
  if (!text) return Err(error_text());
  return std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
}

int64_t Statement::column_int64(int index) const { return sqlite3_column_int64(stmt_, index); }

Result<bool> DatabaseManager::init(const std::string& project_path, uint64_t* stored) {
  return open_index(std::make_shared<const Project>(Project::open(project_path)), false, stored);
}

Result<bool> DatabaseManager::rebuild(const std::string& project_path, uint64_t* stored) {
  std::shared_ptr<const Project> project;
  {
    std::lock_guard lock(mutex_);
    if (slot_ && slot_->project->path() == project_path) project = slot_->project;
  }
  if (!project) project = std::make_shared<const Project>(Project::open(project_path));
  return open_index(std::move(project), true, stored);
}

Result<bool> DatabaseManager::open_index(std::shared_ptr<const Project> project, bool from_empty, uint64_t* stored) {
  const std::string folder = project->data();
  if (!fs::exists(folder)) {
    if (auto made = fs::create_dir_all(project->scope(), folder); !made) {
      empty_slot();
      return Err(project->shown(made.error()));
    }
  }
  Result<std::shared_ptr<FolderVfs>> vfs = hold_checked_folder(*project, fs::join(folder, "brevora.db"));
  if (!vfs) {
    empty_slot();
    return Err(vfs.error());
  }
  // SQLite is given the database's path as the user names it; its files are
  // the held folder's whatever that path leads to.
  const std::string file = fs::join(data_folder::path(project->path()), "brevora.db");
  if (!from_empty && database_exists(**vfs)) {
    if (std::optional<Connection> current = open_current(*vfs, file, statement_budget_)) {
      store(std::move(*current), std::move(project), stored);
      return false;
    }
    from_empty = true;
  }
  if (from_empty) remove_database_files(**vfs);
  return create(*vfs, std::move(project), file, stored);
}

Result<bool> DatabaseManager::create(std::shared_ptr<FolderVfs> vfs, std::shared_ptr<const Project> project,
                                     const std::string& file, uint64_t* stored) {
  Result<Connection> fresh = Connection::open_in(std::move(vfs), file, statement_budget_);
  if (!fresh) {
    empty_slot();
    return Err(fresh.error());
  }
  if (auto schema = init_schema(*fresh); !schema) {
    empty_slot();
    return Err(schema.error());
  }
  store(std::move(*fresh), std::move(project), stored);
  return true;
}

void DatabaseManager::store(Connection conn, std::shared_ptr<const Project> project, uint64_t* stored) {
  std::lock_guard lock(mutex_);
  uint64_t id = next_id_++;
  slot_.reset();
  slot_.emplace(Slot{std::move(conn), std::move(project), id});
  if (stored) *stored = id;
}

void DatabaseManager::empty_slot() {
  std::lock_guard lock(mutex_);
  slot_.reset();
}

void DatabaseManager::close() { empty_slot(); }

uint64_t DatabaseManager::draw_ticket() {
  std::lock_guard lock(turn_mutex_);
  return next_ticket_++;
}

void DatabaseManager::wait_for_turn(uint64_t ticket) {
  std::unique_lock lock(turn_mutex_);
  turn_changed_.wait(lock, [&] { return serving_ == ticket; });
}

void DatabaseManager::finish_turn(uint64_t ticket) {
  {
    std::lock_guard lock(turn_mutex_);
    finished_.insert(ticket);
    while (finished_.erase(serving_) > 0) ++serving_;
  }
  turn_changed_.notify_all();
}

DatabaseManager& DB_MANAGER = *new DatabaseManager();

}  // namespace brevora::search
