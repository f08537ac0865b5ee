/*
 * Tests DatabaseManager, which keeps the index database of one project at .brevora/brevora.db, and
 * the per-statement time budget of Connection. init fills the manager's slot for a project and
 * close empties it; with_connection, with_project_connection and with_stored_connection lend the
 * connection to a callback, and a failed init leaves the slot empty. Tests cover creating the
 * schema, rebuilding foreign or damaged files, refusing links that lead out of the project
 * (including ones swapped in during opens through the folder_swaps hooks), and the ticket order
 * that serialises users.
 */
#include "search/connection.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <mutex>
#include <vector>

#include "search/folder_swaps.h"
#include "search/index_support.h"
#include "search/schema.h"
#include "search/sync.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/log.h"

namespace brevora::search {
namespace {

using brevora::testing::TempDir;

// Collects log lines for the duration of a test.
class LogCapture {
 public:
  // Installs a capture sink for the object's lifetime; the lock guards lines_ against log calls
  // from any thread.
  LogCapture() {
    log::set_sink([this](log::Level, std::string_view, std::string_view message) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(message);
    });
  }
  // Resets the global sink, so later log calls do not reach a destroyed capture.
  ~LogCapture() { log::set_sink(nullptr); }
  // Returns a copy taken under the lock.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Counts rows through the manager's connection. The table name is pasted into the SQL, so it must
// be a literal table name. Errors from prepare or step pass through unchanged.
Result<int64_t> count_rows(DatabaseManager& m, const char* table) {
  return m.with_connection([&](Connection& c) -> Result<int64_t> {
    auto q = Statement::prepare(c, std::string("SELECT count(*) FROM ") + table);
    if (!q) return Err(q.error());
    if (auto r = q->step(); !r) return Err(r.error());
    return q->column_int64(0);
  });
}

// init returns true when it created the database and false when it kept one. A second manager
// keeps the row written by the first, and running init_schema again adds no version row.
TEST(DatabaseManager, CreatesFolderAndSchemaThenKeepsAnExistingDatabase) {
  TempDir tmp;
  std::string project = tmp / "not/yet/there";
  DatabaseManager m;
  auto created = m.init(project);
  ASSERT_TRUE(created) << created.error();
  EXPECT_TRUE(*created);
  EXPECT_TRUE(fs::is_file(project + "/.brevora/brevora.db"));
  EXPECT_TRUE(*m.with_connection([](Connection& c) -> Result<bool> { return check_schema_version(c); }));
  ASSERT_TRUE(m.with_connection([](Connection& c) {
    return c.exec("INSERT INTO documents (path, doc_type, title, content, updated_at) VALUES ('a', 'spec', 't', 'c', 1)");
  }));
  // Creation writes exactly one version row.
  EXPECT_EQ(*count_rows(m, "schema_version"), 1);

  DatabaseManager again;
  auto kept = again.init(project);
  ASSERT_TRUE(kept);
  EXPECT_FALSE(*kept);
  EXPECT_EQ(*count_rows(again, "documents"), 1);
  // Running the schema again keeps everything and adds no version row.
  EXPECT_TRUE(again.with_connection([](Connection& c) { return init_schema(c); }));
  EXPECT_EQ(*count_rows(again, "documents"), 1);
  EXPECT_EQ(*count_rows(again, "schema_version"), 1);
}

// A view that never yields a row: its recursion counts up forever.
constexpr const char* kEndlessView =
    "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT n AS version FROM r WHERE n = 0";

// Each case leaves a database file that is not the current schema, with stale journal, WAL and shm
// files beside it. init must rebuild an empty current database, remove the side files and log the
// mismatch. on_current cases alter a database made current by init_schema, so extra, missing or
// changed objects also count as not current.
TEST(DatabaseManager, RebuildsWhatIsNotTheCurrentSchema) {
  // Statement budget for the manager, so the cases with endless queries end in a budget error
  // rather than running on.
  constexpr std::chrono::milliseconds kShortBudget(500);
  struct Case {
    const char* what;
    std::string setup_sql;  // run on a fresh file ("": write text instead)
    bool on_current = false;  // run on a database of the current schema
  };
  const Case cases[] = {
      {"version 2", "CREATE TABLE schema_version (version INTEGER PRIMARY KEY); INSERT INTO schema_version VALUES (2);"},
      {"empty version table", "CREATE TABLE schema_version (version INTEGER PRIMARY KEY);"},
      {"null version", "CREATE TABLE schema_version (version); INSERT INTO schema_version VALUES (NULL);"},
      {"huge version", "CREATE TABLE schema_version (version); INSERT INTO schema_version VALUES (4294967297);"},
      {"no version table", "CREATE TABLE other (x);"},
      {"a text file", ""},
      {"a corrupt database", "corrupt"},
      {"version 1 with an extra trigger running an endless query",
       std::string("CREATE VIEW slow AS ") + kEndlessView +
           "; CREATE TRIGGER slow_insert AFTER INSERT ON documents BEGIN SELECT version FROM slow; END;",
       true},
      {"a version table that is an endless view",
       std::string("DROP TABLE schema_version; CREATE VIEW schema_version AS ") + kEndlessView + ";", true},
      {"version 1 with an extra index", "CREATE INDEX by_type ON documents (doc_type);", true},
      {"version 1 with an extra table", "CREATE TABLE more (x);", true},
      {"version 1 with a trigger missing", "DROP TRIGGER documents_au;", true},
      {"version 1 with a trigger of the same name doing more",
       "DROP TRIGGER documents_ai; CREATE TRIGGER documents_ai AFTER INSERT ON documents BEGIN "
       "INSERT INTO documents_fts(rowid, title, content) VALUES (new.id, new.title, new.content); "
       "DELETE FROM documents; END;",
       true},
  };
  for (const Case& c : cases) {
    TempDir project;
    std::string file = project / ".brevora/brevora.db";
    // An empty setup_sql writes plain text where the database should be.
    if (c.setup_sql.empty()) {
      project.write(".brevora/brevora.db", "this is not a database, just some text that is long enough\n");
    } else if (c.setup_sql == "corrupt") {
      // The corrupt case starts from a valid database created by init and then closed.
      DatabaseManager good;
      ASSERT_TRUE(good.init(project.path()));
      good.close();
      // Keep SQLite's header, overwrite the rest of the first page (the schema).
      std::string bytes = *fs::read_bytes(file);
      // Guards the fill below, which writes up to byte 4096.
      ASSERT_GT(bytes.size(), 4096u);
      std::fill(bytes.begin() + 100, bytes.begin() + 4096, '\x5a');
      ASSERT_TRUE(fs::write(file, bytes));
    } else {
      project.mkdir(".brevora");
      auto raw = Connection::open(file);
      ASSERT_TRUE(raw);
      // Gives the case a current schema to alter, so the only difference is what setup_sql
      // changes.
      if (c.on_current) {
        ASSERT_TRUE(init_schema(*raw));
      }
      ASSERT_TRUE(raw->exec(c.setup_sql.c_str())) << c.what;
    }
    // Stale side files that the rebuild must remove.
    project.write(".brevora/brevora.db-journal", "stale");
    project.write(".brevora/brevora.db-wal", "stale");
    project.write(".brevora/brevora.db-shm", "stale");
    LogCapture logs;
    DatabaseManager m(kShortBudget);
    auto rebuilt = m.init(project.path());
    ASSERT_TRUE(rebuilt) << c.what << ": " << rebuilt.error();
    // true means init built a new database instead of keeping the file it found.
    EXPECT_TRUE(*rebuilt) << c.what;
    EXPECT_EQ(*count_rows(m, "documents"), 0) << c.what;
    EXPECT_EQ(*count_rows(m, "schema_version"), 1) << c.what;
    EXPECT_TRUE(*m.with_connection([](Connection& conn) -> Result<bool> { return check_schema_version(conn); }))
        << c.what;
    EXPECT_FALSE(fs::exists(file + "-wal")) << c.what;
    EXPECT_FALSE(fs::exists(file + "-shm")) << c.what;
    EXPECT_FALSE(fs::exists(file + "-journal")) << c.what;
    auto lines = logs.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Schema version mismatch, rebuilding database"), lines.end())
        << c.what;
  }
}

// A statement past its 50 ms budget fails with an over-budget error, both through Statement::step
// and through exec. The connection stays usable afterwards.
TEST(Connection, AStatementPastItsBudgetFailsAndTheNextOneRuns) {
  auto conn = Connection::open_in_memory(std::chrono::milliseconds(50));
  ASSERT_TRUE(conn);
  // Finite, but far longer than the budget.
  const char* counting = "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 2000000000) "
                         "SELECT count(*) FROM r";
  auto stepped = Statement::prepare(*conn, counting)->step();
  ASSERT_FALSE(stepped);
  // The message names the budget in milliseconds.
  EXPECT_EQ(stepped.error(), "The index statement was stopped: it ran longer than 50 ms");
  EXPECT_TRUE(stepped.error().is_over_budget());
  auto executed = conn->exec(counting);
  ASSERT_FALSE(executed);
  EXPECT_TRUE(executed.error().is_over_budget()) << executed.error();
  // Each statement has a budget of its own; a rejected one is SQLite's error.
  EXPECT_TRUE(conn->exec("CREATE TABLE t (x); INSERT INTO t VALUES (1);"));
  auto rejected = conn->exec("SELECT * FROM missing");
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error(), "no such table: missing");
}

// On an empty slot, with_connection returns "Database not initialized" without calling the
// callback. close leaves an empty slot empty, and after closing a filled slot it is empty again.
TEST(DatabaseManager, EmptySlotAnswersNotInitializedWithoutRunning) {
  TempDir project;
  DatabaseManager m;
  bool ran = false;
  auto op = [&](Connection&) -> Result<int> {
    ran = true;
    return 1;
  };
  auto before = m.with_connection(op);
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error(), "Database not initialized");
  m.close();  // an empty slot stays empty
  ASSERT_TRUE(m.init(project.path()));
  EXPECT_EQ(*m.with_connection(op), 1);
  m.close();
  ran = false;
  EXPECT_EQ(m.with_connection(op).error(), "Database not initialized");
  EXPECT_FALSE(ran);
}

// init for a second project replaces the slot, so lookups by the first project's path or by its
// init id fail; each init gives a different id. A failed init empties the slot even right after a
// successful one.
TEST(DatabaseManager, SlotBelongsToTheLastProjectAndAFailedInitEmptiesIt) {
  TempDir a, b, c;
  DatabaseManager m;
  uint64_t id_a = 0, id_b = 0;
  ASSERT_TRUE(m.init(a.path(), &id_a));
  ASSERT_TRUE(m.init(b.path(), &id_b));
  EXPECT_NE(id_a, id_b);
  // Returns the path of the project whose connection was lent, showing which project holds the
  // slot.
  auto ok = [](Connection&, const Project& project) -> Result<std::string> { return project.path(); };
  EXPECT_EQ(m.with_project_connection(a.path(), ok).error(), "Database not initialized");
  EXPECT_EQ(*m.with_project_connection(b.path(), ok), b.path());
  EXPECT_EQ(m.with_stored_connection(id_a, ok).error(), "Database not initialized");
  EXPECT_EQ(*m.with_stored_connection(id_b, ok), b.path());

  // A data folder that cannot be created (a file stands where a folder is
  // expected), and one that is a file itself.
  c.write("file", "a file");
  c.write("other/.brevora", "a file");
  struct Case {
    std::string project;
    const char* error;
  };
  // First case: a file stands where a parent folder should be, so creating the data folder fails
  // with a system error. Second case: .brevora is a file, so SQLite cannot open a database inside
  // it.
  const Case cases[] = {{c / "file/project", "os error"},
                        {c / "other", "unable to open database file"}};
  for (const Case& f : cases) {
    // Refills the slot before each failure, to show that the failure is what empties it.
    ASSERT_TRUE(m.init(b.path()));
    auto failed = m.init(f.project);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find(f.error), std::string::npos) << failed.error();
    EXPECT_EQ(m.with_connection([](Connection&) -> Result<int> { return 7; }).error(), "Database not initialized");
  }
}

// A .brevora folder, database file or journal that links out of the project makes both init and
// rebuild fail, and nothing is created outside. A link that stays inside the project is followed.
TEST(DatabaseManager, AnIndexThatALinkLeadsOutOfTheProjectIsRefused) {
  TempDir work;
  work.mkdir("outside");
  work.mkdir("linked-folder");
  ASSERT_EQ(::symlink((work / "outside").c_str(), (work / "linked-folder/.brevora").c_str()), 0);
  work.mkdir("linked-file/.brevora");
  ASSERT_EQ(::symlink((work / "outside/stolen.db").c_str(), (work / "linked-file/.brevora/brevora.db").c_str()), 0);
  work.mkdir("linked-journal/.brevora");
  ASSERT_EQ(::symlink((work / "outside/journal").c_str(), (work / "linked-journal/.brevora/brevora.db-journal").c_str()),
            0);
  DatabaseManager m;
  for (const char* project : {"linked-folder", "linked-file", "linked-journal"}) {
    auto failed = m.init(work / project);
    ASSERT_FALSE(failed) << project;
    EXPECT_NE(failed.error().find("is a link that leads outside the project"), std::string::npos) << failed.error();
    auto rebuilt = m.rebuild(work / project);
    ASSERT_FALSE(rebuilt) << project;
  }
  // The outside folder is still empty after all six failing calls.
  EXPECT_TRUE(fs::list_dir(work / "outside")->empty());

  // A link that stays inside the project is followed.
  work.mkdir("inside/data");
  // The relative target resolves to inside/data, within the project.
  ASSERT_EQ(::symlink("data", (work / "inside/.brevora").c_str()), 0);
  EXPECT_TRUE(m.init(work / "inside"));
  EXPECT_TRUE(fs::exists(work / "inside/data/brevora.db"));
}

// Runs full_sync on the manager's current connection and returns its result.
Result<std::size_t> sync_all(DatabaseManager& m, const std::string& project) {
  return m.with_connection([&](Connection& conn) { return SyncManager::full_sync(conn, project); });
}

// Entry names of a folder; empty when the folder cannot be listed.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  if (auto listing = fs::list_dir(folder)) {
    for (const auto& entry : *listing) names.push_back(entry.name);
  }
  return names;
}

// .brevora/ renamed within the project and replaced by a link to a folder
// outside it, at one open of the index's files (folder_swaps.c) or between
// two index operations: no open reaches the outside folder, nothing is left
// there, and the connection kept holds the whole index.
TEST(DatabaseManager, TheDataFolderSwappedForALinkKeepsTheIndex) {
  struct Case {
    const char* what;
    std::function<void(DatabaseManager&, const TempDir&)> before;
    const char* swap_at_open_of;  // nullptr: swapped after `before`, by the test
    // Which open of that file triggers the swap, counting from 1.
    long nth;
    std::function<void(DatabaseManager&, const TempDir&)> act;
  };
  auto nothing = [](DatabaseManager&, const TempDir&) {};
  auto init = [](DatabaseManager& m, const TempDir& p) { (void)m.init(p.path()); };
  auto sync = [](DatabaseManager& m, const TempDir& p) { (void)sync_all(m, p.path()); };
  auto rebuild = [](DatabaseManager& m, const TempDir& p) { (void)m.rebuild(p.path()); };
  // Leaves a database whose version table says 2, so init must rebuild it.
  auto old_version = [](DatabaseManager&, const TempDir& p) {
    p.mkdir(".brevora");
    auto raw = Connection::open(p / ".brevora/brevora.db");
    ASSERT_TRUE(raw);
    ASSERT_TRUE(raw->exec("CREATE TABLE schema_version (version INTEGER PRIMARY KEY); INSERT INTO schema_version VALUES (2);"));
  };
  // A current, fully synced index, so the rebuild and sync cases have data that could be lost.
  auto current = [&](DatabaseManager& m, const TempDir& p) {
    ASSERT_TRUE(m.init(p.path()));
    ASSERT_TRUE(sync_all(m, p.path()));
  };
  const Case cases[] = {
      {"a new database, at its open", nothing, "/brevora.db", 1, init},
      {"a new database, at its journal's first open", nothing, "/brevora.db-journal", 1, init},
      {"an old database, at its open", old_version, "/brevora.db", 1, init},
      {"an old database, at the open of its rebuilt file", old_version, "/brevora.db", 2, init},
      {"a rebuild, at the open of the new file", current, "/brevora.db", 1, rebuild},
      {"a rebuild, at the new file's journal", current, "/brevora.db-journal", 1, rebuild},
      {"a sync, at the journal's first open", init, "/brevora.db-journal", 1, sync},
      {"a sync, swapped after the open", init, nullptr, 0, sync},
  };
  // Clears the armed swap when each iteration ends, including when an ASSERT returns early.
  struct Disarm {
    ~Disarm() { folder_swaps_clear(); }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Disarm disarm;
    TempDir work;
    TempDir project;
    project.write("openspec/specs/alpha/spec.md", "# Alpha\nThe index holds this text.\n");
    project.write("openspec/changes/beta/proposal.md", "# Beta\nAnd this one.\n");
    const std::string folder = project / ".brevora";
    const std::string moved = project / ".brevora-moved";
    const std::string outside = work / "outside";
    work.mkdir("outside");
    DatabaseManager m;
    c.before(m, project);
    // Counts every open that reaches the outside folder, matched by its canonical path.
    folder_swaps_watch(fs::canonical(outside)->c_str());
    if (c.swap_at_open_of) {
      // On the nth open of the named file, .brevora is renamed to .brevora-moved and a link to the
      // outside folder takes its place.
      folder_swaps_arm(folder.c_str(), moved.c_str(), outside.c_str(), c.swap_at_open_of, c.nth);
      c.act(m, project);
      // Exactly one swap happened, so the case really reached the armed open.
      ASSERT_EQ(folder_swaps_made(), 1);
    } else {
      ASSERT_EQ(::rename(folder.c_str(), moved.c_str()), 0);
      ASSERT_EQ(::symlink(outside.c_str(), folder.c_str()), 0);
      c.act(m, project);
    }
    // The connection the manager kept goes on writing where it was opened.
    (void)sync_all(m, project.path());
    auto rows = m.with_connection([](Connection& conn) -> Result<std::vector<testing::Row>> {
      return testing::all_rows(conn);
    });
    // Rows are checked only when the slot still holds a connection; that connection must hold both
    // documents.
    if (rows) {
      EXPECT_EQ(rows->size(), 2u);
    }
    m.close();
    EXPECT_EQ(folder_swaps_watched_opens(), 0);
    EXPECT_EQ(names_in(outside), std::vector<std::string>{});
  }
}

TEST(DatabaseManager, ALinkMadeAtTheJournalsNameIsNotFollowed) {
  // The journal's name made a link after the check: the write that needs
  // the journal fails and nothing is written through the link.
  TempDir work;
  TempDir project;
  project.write("openspec/specs/alpha/spec.md", "# Alpha\ntext\n");
  work.write("outside/stolen", "");
  DatabaseManager m;
  ASSERT_TRUE(m.init(project.path()));
  // The link is made after init, so only the journal open during the sync meets it.
  ASSERT_EQ(::symlink((work / "outside/stolen").c_str(), (project / ".brevora/brevora.db-journal").c_str()), 0);
  auto synced = m.with_connection([&](Connection& conn) {
    return SyncManager::sync_file(conn, project.path(), project / "openspec/specs/alpha/spec.md", DocType::kSpec);
  });
  EXPECT_FALSE(synced);
  m.close();
  EXPECT_EQ(work.read("outside/stolen"), "");
}

// A path that looks like a SQLite URI is taken as a plain relative folder: the database is made
// under a folder of that literal name in the working directory.
TEST(DatabaseManager, ARelativeProjectPathIsNeverReadAsAUri) {
  TempDir cwd;
  ASSERT_EQ(::chdir(cwd.path().c_str()), 0);
  DatabaseManager m;
  auto created = m.init("file:proj?mode=memory");
  ASSERT_TRUE(created) << created.error();
  EXPECT_TRUE(fs::is_file(cwd / "file:proj?mode=memory/.brevora/brevora.db"));
}

// Tickets take their turns in draw order. A ticket given up counts as done, and a ticket drawn
// after all earlier ones have finished gets its turn at once.
TEST(DatabaseManager, TicketsTakeTheirTurnsInOrder) {
  DatabaseManager m;
  uint64_t first = m.draw_ticket();
  uint64_t second = m.draw_ticket();
  uint64_t third = m.draw_ticket();
  m.give_up(second);  // done ahead of its turn
  m.wait_for_turn(first);
  m.finish_turn(first);
  m.wait_for_turn(third);  // returns at once: second is already done
  m.finish_turn(third);
  uint64_t fourth = m.draw_ticket();
  m.wait_for_turn(fourth);
  m.finish_turn(fourth);
}

}  // namespace
}  // namespace brevora::search
