// Copies of files and folder trees, and the moves of folders that fall back
// to a copy where the system refuses the rename.

#include "util/tree_copy.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "util/folder_chain.h"
#include "util/fs.h"
#include "util/fs_descriptors.h"
#include "util/temp_files.h"
#include "util/text.h"
#include "util/tree_removal.h"
#include "util/write_scope.h"

namespace brevora::fs {

namespace {

// Copies the file `name` below the open folder `from` to `name` below the
// open folder `to`, with its permission bits; neither is opened through a
// link.
Result<void> copy_file_in(int from, int to, const std::string& name) {
  OpenFolder in(::openat(from, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (in.fd() < 0 && errno == ENXIO) return Err(text::lossy_utf8(name) + " is not a regular file");
  if (in.fd() < 0) return Err(last_os_error());
  struct stat st;
  if (::fstat(in.fd(), &st) != 0) return Err(last_os_error());
  if (S_ISDIR(st.st_mode)) return Err(os_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return Err(text::lossy_utf8(name) + " is not a regular file");
  OpenFolder out(::openat(to, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (out.fd() < 0) return Err(last_os_error());
  char buf[65536];
  while (true) {
    ssize_t n = ::read(in.fd(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err(last_os_error());
    if (n == 0) break;
    if (Result<void> w = write_all(out.fd(), std::string_view(buf, static_cast<std::size_t>(n))); !w) return w;
  }
  (void)::fchmod(out.fd(), st.st_mode & 07777);
  return {};
}

// Recreates the link `name` below the open folder `from` as a link of the
// same text below the open folder `to`; what it points at is never read.
Result<void> copy_link_in(int from, int to, const std::string& name) {
  std::string target(PATH_MAX, '\0');
  ssize_t n = ::readlinkat(from, name.c_str(), target.data(), target.size());
  if (n < 0) return Err(last_os_error());
  if (static_cast<std::size_t>(n) == target.size()) return Err(os_error(ENAMETOOLONG));
  target.resize(static_cast<std::size_t>(n));
  if (::symlinkat(target.c_str(), to, name.c_str()) != 0) return Err(last_os_error());
  return {};
}

// Copies a file at a path with its permission bits, as copy_dir_recursive()
// copies what is not a folder.
Result<void> copy_entry_file(const std::string& from, const std::string& to) {
  if (auto copied = copy_file(from, to); !copied) return copied;
  struct stat st;
  if (::stat(from.c_str(), &st) == 0) ::chmod(to.c_str(), st.st_mode & 07777);
  return {};
}

// Makes everything written to the file system that holds the folder `name`
// in `at` durable. syncfs(2) needs an open file of that file system; a folder
// descriptor opened with O_PATH, as the walk holds them, is refused (EBADF).
Result<void> sync_file_system_of(int at, const std::string& name) {
  int fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Err(last_os_error());
  int failed = ::syncfs(fd) == 0 ? 0 : errno;
  ::close(fd);
  if (failed != 0) return Err(os_error(failed));
  return {};
}

}  // namespace

Result<void> copy_tree_in(int from_parent, const std::string& from_name, int to_parent, const std::string& to_name) {
  Result<int> source = open_folder_below(from_parent, from_name, {});
  if (!source) return Err(source.error());
  OpenFolder source_fd(*source);
  if (::mkdirat(to_parent, to_name.c_str(), 0777) != 0 && errno != EEXIST) return Err(last_os_error());
  Result<int> target = open_folder_below(to_parent, to_name, {});
  if (!target) return Err(target.error());
  OpenFolder target_fd(*target);
  FolderChain in(source_fd.fd()), out(target_fd.fd());
  std::vector<std::vector<std::string>> pending;
  auto take_level = [&]() -> Result<void> {
    Result<std::vector<std::string>> names = folder_names(in.fd());
    if (!names) return Err(names.error());
    std::vector<std::string> folders;
    for (std::string& name : *names) {
      struct stat st;
      if (::fstatat(in.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Err(last_os_error());
      if (S_ISDIR(st.st_mode)) {
        folders.push_back(std::move(name));
        continue;
      }
      Result<void> copied =
          S_ISLNK(st.st_mode) ? copy_link_in(in.fd(), out.fd(), name) : copy_file_in(in.fd(), out.fd(), name);
      if (!copied) return copied;
    }
    pending.push_back(std::move(folders));
    return {};
  };
  if (Result<void> r = take_level(); !r) return r;
  while (true) {
    if (pending.back().empty()) {
      pending.pop_back();
      if (pending.empty()) return {};
      if (Result<void> up = in.back_to(in.depth() - 1); !up) return up;
      if (Result<void> up = out.back_to(out.depth() - 1); !up) return up;
      continue;
    }
    const std::string name = std::move(pending.back().back());
    pending.back().pop_back();
    if (::mkdirat(out.fd(), name.c_str(), 0777) != 0 && errno != EEXIST) return Err(last_os_error());
    if (Result<void> r = in.enter(name, {}); !r) return r;
    if (Result<void> r = out.enter(name, {}); !r) return r;
    if (Result<void> r = take_level(); !r) return r;
  }
}

Result<void> copy_file(const std::string& from, const std::string& to) {
  Result<std::string> bytes = read_bytes(from);
  if (!bytes) return Err(bytes.error());
  return write(to, *bytes);
}

Result<void> copy_dir_recursive(const std::string& source, const std::string& target) {
  if (auto made = create_dir_all(target); !made) return made;
  auto entries = list_dir(source);
  if (!entries) return Err(entries.error());
  // A copy that missed entries would be removed whole as if complete.
  if (entries->stopped_early) return Err(*entries->stopped_early);
  for (const DirEntry& entry : *entries) {
    std::string to = join(target, entry.name);
    struct stat st;
    if (::lstat(entry.path.c_str(), &st) != 0) return Err(last_os_error());
    Result<void> step = S_ISDIR(st.st_mode) ? copy_dir_recursive(entry.path, to) : copy_entry_file(entry.path, to);
    if (!step) return step;
  }
  return {};
}

namespace {

// Makes the entries of the open folder `at` (O_PATH will do) durable.
Result<void> sync_folder_at(int at) {
  int fd = ::openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Err(last_os_error());
  // A file system that cannot sync a folder (EINVAL) keeps its entries without one.
  int failed = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  ::close(fd);
  if (failed != 0) return Err(os_error(failed));
  return {};
}

bool entry_at(int at, const std::string& name) {
  struct stat st;
  return ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Puts the source of a move back from where it waited, then removes the
// copy: the move undone. Failures are left for finish_move().
void undo_move(const PlacedEntry& from, const PlacedEntry& moving, const PlacedEntry& copy) {
  if (::renameat(moving.folder.fd(), moving.name.c_str(), from.folder.fd(), from.name.c_str()) != 0) return;
  if (!sync_folder_at(from.folder.fd()) || !sync_folder_at(moving.folder.fd())) return;
  (void)remove_tree_in(copy.folder.fd(), copy.name, TreeRemoval{});
}

// Renames the source of a cut move, waiting at `moving`, to the first free
// name of recovered_names() beside `source`, whose place is taken, and puts
// the rename on disk.
Result<void> keep_beside(const WriteScope& scope, const std::string& moving, const std::string& source) {
  for (int n = 1;; ++n) {
    const std::string to = join(parent(source), recovered_name(file_name(source), n));
    Result<void> renamed = temp_files::rename_into_place(scope, moving, to);
    if (!renamed && renamed.error().already_exists() && n < 1000) continue;
    if (!renamed) return renamed;
    Result<PlacedEntry> kept = place_in_scope(scope, to);
    if (!kept) return Err(kept.error());
    if (Result<void> synced = sync_folder_at(kept->folder.fd()); !synced) return synced;
    Result<PlacedEntry> left = place_in_scope(scope, moving);
    if (!left) return Err(left.error());
    return sync_folder_at(left->folder.fd());
  }
}

}  // namespace

std::string recovered_name(std::string_view name, int n) {
  std::string recovered = std::string(name) + "-recovered";
  if (n > 1) recovered += "-" + std::to_string(n);
  return recovered;
}

Result<void> move_directory(const WriteScope& scope, const std::string& source, const std::string& target,
                            const MoveStops& via) {
  Result<PlacedEntry> from = place_in_scope(scope, source);
  if (!from) return Err(from.error());
  Result<PlacedEntry> to = place_in_scope(scope, target);
  if (!to) return Err(to.error());
  if (::renameat(from->folder.fd(), from->name.c_str(), to->folder.fd(), to->name.c_str()) == 0) return {};
  int err = errno;
  if (err != EPERM && err != EACCES && err != EXDEV) return Err(os_error(err));
  Result<PlacedEntry> copy = place_in_scope(scope, via.copy);
  if (!copy) return Err(copy.error());
  Result<PlacedEntry> moving = place_in_scope(scope, via.moving);
  if (!moving) return Err(moving.error());
  if (entry_at(copy->folder.fd(), copy->name) || entry_at(moving->folder.fd(), moving->name)) {
    return Err(os_error(EEXIST));  // a move cut short that finish_move() has not finished
  }
  auto take_back = [&](Result<void> failed) {
    (void)remove_tree_in(copy->folder.fd(), copy->name, TreeRemoval{});
    return failed;
  };
  if (auto copied = copy_tree_in(from->folder.fd(), from->name, copy->folder.fd(), copy->name); !copied) {
    return take_back(copied);
  }
  // The copy is on disk before its source leaves its place; one that cannot
  // be made durable is taken back like a failed one.
  if (Result<void> synced = sync_file_system_of(copy->folder.fd(), copy->name); !synced) return take_back(synced);
  if (::renameat(from->folder.fd(), from->name.c_str(), moving->folder.fd(), moving->name.c_str()) != 0) {
    return take_back(Err(last_os_error()));
  }
  // The source is out of its place on disk before the copy takes the
  // target's: never both listed.
  Result<void> out = sync_folder_at(from->folder.fd());
  if (out) out = sync_folder_at(moving->folder.fd());
  if (out && ::renameat(copy->folder.fd(), copy->name.c_str(), to->folder.fd(), to->name.c_str()) != 0) {
    out = Err(last_os_error());
  }
  if (!out) {
    undo_move(*from, *moving, *copy);
    return out;
  }
  // The copy is in its place on disk before the source goes; where that
  // cannot be made sure, the move is undone.
  Result<void> in = sync_folder_at(to->folder.fd());
  if (in) in = sync_folder_at(copy->folder.fd());
  if (!in) {
    if (::renameat(to->folder.fd(), to->name.c_str(), copy->folder.fd(), copy->name.c_str()) == 0) {
      undo_move(*from, *moving, *copy);
    }
    return in;
  }
  return remove_tree_in(moving->folder.fd(), moving->name, TreeRemoval{});
}

Result<void> finish_move(const WriteScope& scope, const std::string& source, const std::string& target,
                         const MoveStops& via) {
  Result<PlacedEntry> moving = place_in_scope(scope, via.moving);
  if (!moving) return Err(moving.error());
  Result<PlacedEntry> copy = place_in_scope(scope, via.copy);
  if (!copy) return Err(copy.error());
  if (entry_at(moving->folder.fd(), moving->name)) {
    Result<PlacedEntry> to = place_in_scope(scope, target);
    if (!to) return Err(to.error());
    if (!entry_at(copy->folder.fd(), copy->name) && entry_at(to->folder.fd(), to->name)) {
      // The copy reached its place: only the source was still to go.
      return remove_tree_in(moving->folder.fd(), moving->name, TreeRemoval{});
    }
    Result<PlacedEntry> from = place_in_scope(scope, source);
    if (!from) return Err(from.error());
    if (entry_at(from->folder.fd(), from->name)) {
      // Something made at the source's place since stays; the source goes
      // beside it under a name of its own, where it is listed too.
      if (Result<void> kept = keep_beside(scope, via.moving, source); !kept) return kept;
    } else {
      if (::renameat(moving->folder.fd(), moving->name.c_str(), from->folder.fd(), from->name.c_str()) != 0) {
        return Err(last_os_error());
      }
      // The source is back on disk before its copy goes.
      if (Result<void> synced = sync_folder_at(from->folder.fd()); !synced) return synced;
      if (Result<void> synced = sync_folder_at(moving->folder.fd()); !synced) return synced;
    }
  }
  if (!entry_at(copy->folder.fd(), copy->name)) return {};
  return remove_tree_in(copy->folder.fd(), copy->name, TreeRemoval{});
}

}  // namespace brevora::fs
