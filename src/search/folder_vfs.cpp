#include "search/folder_vfs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <utility>

namespace brevora::search {
namespace {

// The bits of SQLite's open flags that say which kind of file is opened.
constexpr int kFileKinds = SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TRANSIENT_DB |
                           SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_TEMP_JOURNAL | SQLITE_OPEN_SUBJOURNAL |
                           SQLITE_OPEN_SUPER_JOURNAL | SQLITE_OPEN_WAL;

constexpr const char* kSuffixes[] = {"", "-journal", "-wal"};

}  // namespace

// The unix VFS opens and names files by path. It is handed the path
// "/proc/self/fd/<folder>/<name>", whose only link is the held descriptor
// itself: whatever happens to the folder's own path, that path leads into the
// held folder, and the unix VFS opens its last component with O_NOFOLLOW. The
// unix VFS never makes its full path text of it (only SQLite's own names go
// through xFullPathname), and it derives nothing but the WAL's shared-memory
// file ("<name>-shm", beside it) and the folder to sync from it.
FolderVfs::FolderVfs(int folder, std::string file_name, sqlite3_vfs* unix_vfs)
    : folder_(folder), file_name_(std::move(file_name)), unix_(unix_vfs) {
  char name[64];
  std::snprintf(name, sizeof name, "brevora-folder-%p", static_cast<void*>(this));
  vfs_name_ = name;
  const std::string base = "/proc/self/fd/" + std::to_string(folder_) + "/" + file_name_;
  unix_names_ = sqlite3_create_filename(base.c_str(), (base + "-journal").c_str(), (base + "-wal").c_str(), 0,
                                        nullptr);

  vfs_.iVersion = 2;
  vfs_.szOsFile = unix_->szOsFile;
  vfs_.mxPathname = unix_->mxPathname;
  vfs_.zName = vfs_name_.c_str();
  vfs_.pAppData = this;
  vfs_.xOpen = &FolderVfs::open;
  vfs_.xDelete = &FolderVfs::remove;
  vfs_.xAccess = &FolderVfs::access;
  vfs_.xFullPathname = [](sqlite3_vfs* vfs, const char* name, int size, char* out) {
    sqlite3_vfs* u = unix_of(vfs);
    return u->xFullPathname(u, name, size, out);
  };
  vfs_.xDlOpen = [](sqlite3_vfs* vfs, const char* name) {
    sqlite3_vfs* u = unix_of(vfs);
    return u->xDlOpen(u, name);
  };
  vfs_.xDlError = [](sqlite3_vfs* vfs, int size, char* out) {
    sqlite3_vfs* u = unix_of(vfs);
    u->xDlError(u, size, out);
  };
  vfs_.xDlSym = [](sqlite3_vfs* vfs, void* handle, const char* symbol) {
    sqlite3_vfs* u = unix_of(vfs);
    return u->xDlSym(u, handle, symbol);
  };
  vfs_.xDlClose = [](sqlite3_vfs* vfs, void* handle) {
    sqlite3_vfs* u = unix_of(vfs);
    u->xDlClose(u, handle);
  };
  vfs_.xRandomness = [](sqlite3_vfs* vfs, int size, char* out) {
    sqlite3_vfs* u = unix_of(vfs);
    return u->xRandomness(u, size, out);
  };
  vfs_.xSleep = [](sqlite3_vfs* vfs, int microseconds) {
    sqlite3_vfs* u = unix_of(vfs);
    return u->xSleep(u, microseconds);
  };
  vfs_.xCurrentTime = [](sqlite3_vfs* vfs, double* now) {
    sqlite3_vfs* u = unix_of(vfs);
    return u->xCurrentTime(u, now);
  };
  vfs_.xGetLastError = [](sqlite3_vfs* vfs, int size, char* out) {
    sqlite3_vfs* u = unix_of(vfs);
    return u->xGetLastError(u, size, out);
  };
  vfs_.xCurrentTimeInt64 = [](sqlite3_vfs* vfs, sqlite3_int64* now) {
    sqlite3_vfs* u = unix_of(vfs);
    return u->xCurrentTimeInt64(u, now);
  };
}

Result<std::shared_ptr<FolderVfs>> FolderVfs::hold(int folder, const std::string& file_name) {
  sqlite3_vfs* unix_vfs = sqlite3_vfs_find("unix");
  if (!unix_vfs || unix_vfs->iVersion < 2) {
    ::close(folder);
    return Err("no such vfs: unix");
  }
  std::shared_ptr<FolderVfs> vfs(new FolderVfs(folder, file_name, unix_vfs));
  if (!vfs->unix_names_) return Err(sqlite3_errstr(SQLITE_NOMEM));
  if (int rc = sqlite3_vfs_register(&vfs->vfs_, 0); rc != SQLITE_OK) return Err(sqlite3_errstr(rc));
  return vfs;
}

sqlite3_vfs* FolderVfs::unix_of(sqlite3_vfs* vfs) { return static_cast<FolderVfs*>(vfs->pAppData)->unix_; }

FolderVfs::~FolderVfs() {
  sqlite3_vfs_unregister(&vfs_);  // harmless when it was never registered
  sqlite3_free_filename(unix_names_);
  ::close(folder_);
}

int FolderVfs::served(const char* name) const {
  std::string_view last(name);
  if (std::size_t slash = last.rfind('/'); slash != std::string_view::npos) last.remove_prefix(slash + 1);
  if (!last.starts_with(file_name_)) return -1;
  last.remove_prefix(file_name_.size());
  for (int i = 0; i < 3; ++i) {
    if (last == kSuffixes[i]) return i;
  }
  return -1;
}

int FolderVfs::open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  auto* self = static_cast<FolderVfs*>(vfs->pAppData);
  sqlite3_vfs* u = self->unix_;
  if (!name) return u->xOpen(u, nullptr, file, flags, out_flags);  // a temporary file, nameless
  const int kind = flags & kFileKinds;
  const int wanted = kind == SQLITE_OPEN_MAIN_DB        ? 0
                     : kind == SQLITE_OPEN_MAIN_JOURNAL ? 1
                     : kind == SQLITE_OPEN_WAL          ? 2
                                                        : -1;
  const int which = self->served(name);
  if (wanted < 0 || which != wanted) {
    file->pMethods = nullptr;
    return SQLITE_CANTOPEN;
  }
  const char* unix_name = which == 0   ? self->unix_names_
                          : which == 1 ? sqlite3_filename_journal(self->unix_names_)
                                       : sqlite3_filename_wal(self->unix_names_);
  // The unix names carry no URI parameters: the unix VFS must not look for
  // any in them.
  return u->xOpen(u, unix_name, file, flags & ~SQLITE_OPEN_URI, out_flags);
}

int FolderVfs::remove(sqlite3_vfs* vfs, const char* name, int sync_folder) {
  auto* self = static_cast<FolderVfs*>(vfs->pAppData);
  const int which = self->served(name);
  if (which < 0) return SQLITE_IOERR_DELETE;
  const std::string entry = self->file_name_ + kSuffixes[which];
  if (::unlinkat(self->folder_, entry.c_str(), 0) != 0) {
    return errno == ENOENT ? SQLITE_IOERR_DELETE_NOENT : SQLITE_IOERR_DELETE;
  }
  if ((sync_folder & 1) == 0) return SQLITE_OK;
  // As the unix VFS does: a folder that cannot be opened for the sync is
  // left unsynced.
  int fd = ::openat(self->folder_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return SQLITE_OK;
  int rc = ::fsync(fd) == 0 ? SQLITE_OK : SQLITE_IOERR_DIR_FSYNC;
  ::close(fd);
  return rc;
}

int FolderVfs::access(sqlite3_vfs* vfs, const char* name, int flags, int* result) {
  auto* self = static_cast<FolderVfs*>(vfs->pAppData);
  *result = 0;
  const int which = self->served(name);
  if (which < 0) return SQLITE_OK;  // nothing else is there for this database
  const std::string entry = self->file_name_ + kSuffixes[which];
  struct stat st;
  if (::fstatat(self->folder_, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return SQLITE_OK;
  if (flags == SQLITE_ACCESS_EXISTS) {
    // As the unix VFS counts: an empty file is no journal.
    *result = !S_ISREG(st.st_mode) || st.st_size > 0;
  } else {
    *result = !S_ISLNK(st.st_mode) && ::faccessat(self->folder_, entry.c_str(), R_OK | W_OK, 0) == 0;
  }
  return SQLITE_OK;
}

}  // namespace brevora::search
