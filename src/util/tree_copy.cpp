// Copies of files and folder trees, and the moves of folders that fall back
// to a copy where the system refuses the rename.

#include "util/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "util/folder_chain.h"
#include "util/fs_descriptors.h"
#include "util/text.h"

namespace brevora::fs {

namespace {

// Copies the file `name` below the open folder `from` (a link followed) to
// `name` below the open folder `to` (never through a link), with its
// permission bits.
Result<void> copy_file_in(int from, int to, const std::string& name) {
  OpenFolder in(::openat(from, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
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
      } else if (Result<void> copied = copy_file_in(in.fd(), out.fd(), name); !copied) {
        return copied;
      }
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

Result<void> move_directory(const WriteScope& scope, const std::string& source, const std::string& target) {
  Result<PlacedEntry> from = place_in_scope(scope, source);
  if (!from) return Err(from.error());
  Result<PlacedEntry> to = place_in_scope(scope, target);
  if (!to) return Err(to.error());
  if (::renameat(from->folder.fd(), from->name.c_str(), to->folder.fd(), to->name.c_str()) == 0) return {};
  int err = errno;
  if (err != EPERM && err != EACCES && err != EXDEV) return Err(os_error(err));
  struct stat st;
  const bool fresh = ::fstatat(to->folder.fd(), to->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0;
  if (auto copied = copy_tree_in(from->folder.fd(), from->name, to->folder.fd(), to->name); !copied) {
    if (fresh) (void)remove_tree_in(to->folder.fd(), to->name, TreeRemoval{});  // what the failed copy made
    return copied;
  }
  // The copy is on disk before its source goes; one that cannot be made
  // durable is taken back like a failed one, so the source stays the move's
  // only copy.
  if (Result<void> synced = sync_file_system_of(to->folder.fd(), to->name); !synced) {
    if (fresh) (void)remove_tree_in(to->folder.fd(), to->name, TreeRemoval{});
    return synced;
  }
  return remove_tree_in(from->folder.fd(), from->name, TreeRemoval{});
}

}  // namespace brevora::fs
