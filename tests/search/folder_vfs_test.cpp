#include "search/folder_vfs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "search/connection.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace brevora::search {
namespace {

using brevora::testing::TempDir;

// SQLite's reserved-lock byte: a writer holds it from its first write until
// it commits.
constexpr off_t kReservedByte = 0x40000001;

// Whether another process sees the reserved byte of `file` locked: a child
// that inherits no lock asks the system.
bool another_process_sees_a_writer(const std::string& file) {
  pid_t child = ::fork();
  if (child == 0) {
    int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    struct flock query = {};
    query.l_type = F_WRLCK;
    query.l_whence = SEEK_SET;
    query.l_start = kReservedByte;
    query.l_len = 1;
    if (fd < 0 || ::fcntl(fd, F_GETLK, &query) != 0) ::_exit(2);
    ::_exit(query.l_type == F_UNLCK ? 1 : 0);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::shared_ptr<FolderVfs> hold(const std::string& folder, const std::string& name) {
  auto vfs = FolderVfs::hold(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC), name);
  EXPECT_TRUE(vfs) << vfs.error();
  return vfs ? *vfs : nullptr;
}

TEST(FolderVfs, LocksAreThoseOfEveryOtherConnectionToTheFile) {
  TempDir project;
  project.mkdir("data");
  const std::string file = project / "data/index.db";
  auto writer = Connection::open_in(hold(project / "data", "index.db"), file);
  ASSERT_TRUE(writer) << writer.error();
  ASSERT_TRUE(writer->exec("CREATE TABLE t (x); BEGIN IMMEDIATE; INSERT INTO t VALUES (1);"));

  // Readers through the path and through another held folder come and go;
  // the writer's lock holds for them and for other processes.
  auto by_path = Connection::open(file);
  ASSERT_TRUE(by_path);
  sqlite3_busy_timeout(by_path->handle(), 0);
  {
    auto reader = Connection::open_in(hold(project / "data", "index.db"), file);
    ASSERT_TRUE(reader) << reader.error();
    auto count = Statement::prepare(*reader, "SELECT count(*) FROM t");
    ASSERT_TRUE(count && *count->step());
    EXPECT_EQ(count->column_int64(0), 0);
  }
  auto second_writer = by_path->exec("BEGIN IMMEDIATE");
  ASSERT_FALSE(second_writer);
  EXPECT_EQ(second_writer.error(), "database is locked");
  EXPECT_TRUE(another_process_sees_a_writer(file));

  ASSERT_TRUE(writer->exec("COMMIT"));
  EXPECT_FALSE(another_process_sees_a_writer(file));
  EXPECT_TRUE(by_path->exec("BEGIN IMMEDIATE; INSERT INTO t VALUES (2); COMMIT;"));
  auto count = Statement::prepare(*writer, "SELECT count(*) FROM t");
  ASSERT_TRUE(count && *count->step());
  EXPECT_EQ(count->column_int64(0), 2);
  // The journal came and went beside the database.
  auto names = fs::list_dir(project / "data");
  ASSERT_TRUE(names);
  ASSERT_EQ(names->size(), 1u);
}

TEST(FolderVfs, OnlyTheHeldFilesOpen) {
  TempDir project;
  project.mkdir("data");
  project.write("other.db", "");
  ASSERT_EQ(::symlink("index.db-target", (project / "data/index.db").c_str()), 0);
  struct Case {
    const char* what;
    std::string path;
  };
  const Case cases[] = {
      {"a link at the held name", project / "data/index.db"},
      {"another name", project / "other.db"},
  };
  for (const Case& c : cases) {
    auto opened = Connection::open_in(hold(project / "data", "index.db"), c.path);
    ASSERT_FALSE(opened) << c.what;
    EXPECT_EQ(opened.error(), "unable to open database file") << c.what;
  }
  EXPECT_FALSE(fs::exists(project / "data/index.db-target"));
}

}  // namespace
}  // namespace brevora::search
