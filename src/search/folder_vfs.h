#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>

#include "util/result.h"

// FolderVfs, the SQLite file layer that keeps one database's files inside one held folder; any thread may call these.

namespace brevora::search {

// A SQLite VFS, wrapping the system's "unix" one, for one database file in
// one folder held by its descriptor. The database, its rollback journal, its
// WAL and the WAL's shared-memory file are opened, created, checked and
// removed by name in that folder, never through a link at that name (an open
// fails as a missing file does), and never through the folder's path, so a
// folder renamed away or replaced by a link after it was opened keeps the
// files. Locking is the unix VFS's own, shared by every connection of the
// process to the same file. The names SQLite works with stay those the unix
// VFS makes of the path it is given; only their last components count.
// Temporary files go where the unix VFS puts them; any other named file (a
// super-journal, an attached database) fails to open.
//
// Registered with SQLite under a name of its own while it lives; every
// connection opened through it must be closed before it goes.
class FolderVfs {
 public:
  // Takes over the descriptor `folder` (an O_PATH one will do) and serves the
  // file `file_name` in it. Fails when the unix VFS is missing or SQLite
  // refuses the registration or the memory.
  [[nodiscard]] static Result<std::shared_ptr<FolderVfs>> hold(int folder, const std::string& file_name);

  FolderVfs(const FolderVfs&) = delete;
  FolderVfs& operator=(const FolderVfs&) = delete;
  ~FolderVfs();

  // The name to open connections with (sqlite3_open_v2's last argument).
  const char* name() const { return vfs_.zName; }
  // The held folder's descriptor, valid while this lives.
  int folder() const { return folder_; }
  // The database file's name in that folder.
  const std::string& file_name() const { return file_name_; }

 private:
  FolderVfs(int folder, std::string file_name, sqlite3_vfs* unix_vfs);

  static int open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags);
  static int remove(sqlite3_vfs* vfs, const char* name, int sync_folder);
  static int access(sqlite3_vfs* vfs, const char* name, int flags, int* result);
  static sqlite3_vfs* unix_of(sqlite3_vfs* vfs);

  // Which of the served files `name` (a SQLite name) stands for, by its last
  // component: 0 the database, 1 its journal, 2 its WAL, -1 none.
  int served(const char* name) const;

  int folder_;
  std::string file_name_;
  std::string vfs_name_;
  sqlite3_vfs* unix_;
  // The names handed to the unix VFS: "/proc/self/fd/<folder>/<file>", made
  // by sqlite3_create_filename (the database's, whose journal and WAL names
  // it also holds).
  sqlite3_filename unix_names_ = nullptr;
  sqlite3_vfs vfs_{};
};

}  // namespace brevora::search
