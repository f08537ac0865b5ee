// The removal of a folder tree through the descriptors of its folders, at
// any depth, never following a link inside it.

#include "util/tree_removal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "util/folder_chain.h"
#include "util/fs.h"
#include "util/fs_descriptors.h"
#include "util/write_scope.h"

namespace brevora::fs {

namespace {

// Removes everything below the open folder `top` (which stays open), at any
// depth, never following a link: each folder is entered through the
// descriptor of the one above it and must be the folder its listing found.
Result<void> empty_tree(int top, bool unlock) {
  FolderChain chain(top);
  // Per level, the folders still to be removed, with their identity.
  std::vector<std::vector<std::pair<std::string, FileId>>> pending;
  auto take_level = [&]() -> Result<void> {
    Result<std::vector<std::string>> names = folder_names(chain.fd());
    if (!names) return Err(names.error());
    std::vector<std::pair<std::string, FileId>> folders;
    for (std::string& name : *names) {
      struct stat st;
      if (::fstatat(chain.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Err(last_os_error());
      if (S_ISDIR(st.st_mode)) {
        FileId id{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
        folders.emplace_back(std::move(name), id);
      } else if (::unlinkat(chain.fd(), name.c_str(), 0) != 0) {
        return Err(last_os_error());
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
      const std::string name = chain.name();
      if (Result<void> up = chain.back_to(chain.depth() - 1); !up) return up;
      if (::unlinkat(chain.fd(), name.c_str(), AT_REMOVEDIR) != 0) return Err(last_os_error());
      continue;
    }
    auto [name, id] = std::move(pending.back().back());
    pending.back().pop_back();
    if (Result<void> in = chain.enter(name, {false, unlock, id}); !in) return in;
    if (Result<void> r = take_level(); !r) return r;
  }
}

// A folder three levels below the top of a removal, to be emptied by a
// worker: its names from the top, and its identity.
struct Subtree {
  std::string names[3];
  FileId id;
};

// Collects the folders `depth` levels below the open folder `fd`, opening,
// and with `unlock` unlocking, the folders on the way.
void subtrees_at(int fd, Subtree& way, int level, bool unlock, std::vector<Subtree>& out) {
  Result<std::vector<std::string>> names = folder_names(fd);
  if (!names) return;
  for (const std::string& name : *names) {
    struct stat st;
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
    way.names[level] = name;
    FileId id{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    if (level == 2) {
      way.id = id;
      out.push_back(way);
    } else if (Result<int> inner = open_folder_below(fd, name, {false, unlock, id})) {
      subtrees_at(*inner, way, level + 1, unlock, out);
      ::close(*inner);
    }
  }
}

// Empties a collected subtree, unless something else has taken its place.
Result<void> empty_subtree(int top, const Subtree& subtree, bool unlock) {
  int at = top;
  for (int level = 0; level < 3; ++level) {
    EnterHow how{false, level == 2 && unlock, std::nullopt};
    if (level == 2) how.expect = subtree.id;
    Result<int> next = open_folder_below(at, subtree.names[level], how);
    if (at != top) ::close(at);
    if (!next) return next.error().is_not_found() ? Result<void>{} : Err(next.error());
    at = *next;
  }
  Result<void> emptied = empty_tree(at, unlock);
  ::close(at);
  return emptied;
}

// Empties the subtrees three levels below the open folder `top` side by
// side; answers the first failure.
Result<void> empty_subtrees(int top, const TreeRemoval& how) {
  std::vector<Subtree> subtrees;
  Subtree way;
  subtrees_at(top, way, 0, how.unlock_owned, subtrees);
  std::atomic<std::size_t> next{0};
  std::mutex failure_lock;
  std::optional<Error> failure;
  auto work = [&] {
    for (std::size_t i = next++; i < subtrees.size(); i = next++) {
      if (Result<void> r = empty_subtree(top, subtrees[i], how.unlock_owned); !r) {
        std::lock_guard<std::mutex> lock(failure_lock);
        if (!failure) failure = r.error();
        next = subtrees.size();
      }
    }
  };
  std::vector<std::thread> workers;
  std::size_t count = std::min<std::size_t>({how.threads, subtrees.size() / 16 + 1,
                                             std::max(1u, std::thread::hardware_concurrency())});
  try {
    for (std::size_t i = 1; i < count; ++i) workers.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer workers: the calling thread takes the rest.
  }
  work();
  for (std::thread& t : workers) t.join();
  if (failure) return Err(*failure);
  return {};
}

}  // namespace

Result<void> remove_tree_in(int parent, const std::string& name, const TreeRemoval& how) {
  struct stat st;
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Err(last_os_error());
  if (!S_ISDIR(st.st_mode)) return Err(os_error(ENOTDIR));
  FileId id{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  Result<int> fd = open_folder_below(parent, name, {false, how.unlock_owned, id});
  if (!fd) return Err(fd.error());
  Result<void> emptied;
  if (how.threads > 1) emptied = empty_subtrees(*fd, how);
  if (emptied) emptied = empty_tree(*fd, how.unlock_owned);
  ::close(*fd);
  if (!emptied) return emptied;
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) return Err(last_os_error());
  return {};
}

Result<void> remove_dir_all(const WriteScope& scope, const std::string& path) {
  return remove_dir_all(scope, path, TreeRemoval{});
}

Result<void> remove_dir_all(const WriteScope& scope, const std::string& path, const TreeRemoval& how) {
  Result<PlacedEntry> entry = place_in_scope(scope, path);
  if (!entry) return Err(entry.error());
  return remove_tree_in(entry->folder.fd(), entry->name, how);
}

Result<void> remove_entry_in(int folder, const std::string& name, const TreeRemoval& how) {
  if (Result<void> ok = check_path(name); !ok) return Err(ok.error());
  struct stat st;
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Err(last_os_error());
  if (S_ISDIR(st.st_mode)) return remove_tree_in(folder, name, how);
  if (::unlinkat(folder, name.c_str(), 0) != 0) return Err(last_os_error());
  return {};
}

Result<void> remove_entry(const WriteScope& scope, const std::string& path) {
  Result<PlacedEntry> entry = place_in_scope(scope, path);
  if (!entry) return Err(entry.error());
  return remove_entry_in(entry->folder.fd(), entry->name, TreeRemoval{});
}

}  // namespace brevora::fs
