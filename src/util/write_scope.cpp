// WriteScope: the real path a write reaches and whether it lies in bounds;
// the walk down a resolved path through folder descriptors; and the writes,
// removals and renames of one entry that go through it.

#include "util/write_scope.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "util/fs.h"
#include "util/fs_descriptors.h"
#include "util/temp_files.h"
#include "util/text.h"

namespace brevora::fs {

namespace {

// The components of a path, without empty ones.
std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    if (!part.empty()) out.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// `path` taken from the working folder when relative, with no empty or "."
// component (".." stays: only the system knows where it leads).
Result<std::string> absolute(const std::string& path) {
  std::string full = path;
  if (full.empty() || full.front() != '/') {
    Result<std::string> cwd = current_dir();
    if (!cwd) return cwd;
    full = join(*cwd, full);
  }
  std::string out;
  for (const std::string& part : components(full)) {
    if (part != ".") out += "/" + part;
  }
  return out.empty() ? "/" : out;
}

// Appends components that do not exist: "." stays, ".." takes one off.
std::string append_missing(std::string real, const std::vector<std::string>& parts, std::size_t from) {
  for (std::size_t i = from; i < parts.size(); ++i) {
    if (parts[i] == ".") continue;
    if (parts[i] == "..") {
      std::string up = parent(real);
      real = up.empty() ? "/" : up;
      continue;
    }
    real = join(real, parts[i]);
  }
  return real;
}

// The real path of an absolute path that may not exist yet: the real path
// of its longest existing part, the rest appended.
Result<std::string> real_location(const std::string& path) {
  std::vector<std::string> parts = components(path);
  for (std::size_t n = parts.size();; --n) {
    std::string head = "/";
    for (std::size_t i = 0; i < n; ++i) head = join(head, parts[i]);
    if (Result<std::string> real = canonical(head)) return append_missing(*real, parts, n);
    if (n == 0) return Err(last_os_error());
  }
}

// The real path that the link at `link` stands for; a dangling link stands
// for its target, whose folder must exist.
Result<std::string> follow_link(const std::string& link) {
  if (Result<std::string> real = canonical(link)) return real;
  if (errno != ENOENT) return Err(last_os_error());
  std::string at = link;
  for (int hops = 0; hops < 40; ++hops) {
    std::string target(4096, '\0');
    ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
    if (n < 0) return Err(last_os_error());
    target.resize(static_cast<std::size_t>(n));
    if (target.front() != '/') target = join(parent(at), target);
    std::string name = file_name(target);
    Result<std::string> folder = canonical(parent(target));
    if (!folder) return folder;
    if (name.empty()) return Err(os_error(ENOENT));
    at = join(*folder, name);
    if (!is_symlink(at)) return at;
  }
  return Err(os_error(ELOOP));
}

bool within(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  return path == root || (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/');
}

// The folder at `real`, a resolved path (a real path with no link on it),
// opened from "/" one component at a time without following a link: a link
// swapped in on the way after the path was resolved fails the walk instead of
// leading elsewhere. With `create`, missing folders are made on the way (0777
// before the umask) and a non-folder in the way fails as mkdir would.
Result<OpenFolder> open_resolved_folder(const WriteScope& scope, const std::string& real, bool create) {
  constexpr int kFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  std::string rest;
  const int held = scope.held_start(real, rest);
  OpenFolder folder(held >= 0 ? ::openat(held, ".", kFlags) : ::open("/", kFlags));
  if (folder.fd() < 0) return Err(last_os_error());
  for (const std::string& part : components(rest)) {
    if (part == "." || part == "..") return Err(os_error(EINVAL));
    int next = ::openat(folder.fd(), part.c_str(), kFlags);
    if (next < 0 && errno == ENOENT && create) {
      if (::mkdirat(folder.fd(), part.c_str(), 0777) != 0 && errno != EEXIST) return Err(last_os_error());
      next = ::openat(folder.fd(), part.c_str(), kFlags);
    }
    if (next < 0) return Err(os_error(create && errno == ENOTDIR ? EEXIST : errno));
    folder = OpenFolder(next);
  }
  return folder;
}

// The atomic replacement of the file at the resolved path `path`, written
// through descriptors of its folder.
Result<void> replace_at(const WriteScope& scope, const std::string& path, std::string_view content) {
  const std::string name = file_name(path);
  if (name.empty()) return Err(os_error(EISDIR));
  Result<OpenFolder> folder = open_resolved_folder(scope, parent(path), false);
  if (!folder) return Err(folder.error());
  const int at = folder->fd();
  temp_files::remove_abandoned_at(at, name);  // what a killed write of this file left
  std::string temp;

  mode_t mode = 0666;
  struct stat st;
  bool had_file = ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  // resolve() followed every link: one found here now came after it.
  if (had_file && S_ISLNK(st.st_mode)) return Err(os_error(ELOOP));
  if (had_file) mode = st.st_mode & 07777;
  // The rename needs only the folder's permission; a file the user made
  // read-only stays refused, as a write in place would be.
  if (had_file && !S_ISDIR(st.st_mode) && ::faccessat(at, name.c_str(), W_OK, 0) != 0) return Err(last_os_error());

  Result<int> created = temp_files::create_file(at, name, had_file ? 0600 : 0666, temp);
  if (!created) return Err(created.error());
  const int fd = *created;
  auto fail = [&](Error err) -> Result<void> {
    ::close(fd);
    ::unlinkat(at, temp.c_str(), 0);
    return Err(std::move(err));
  };
  if (Result<void> w = write_all(fd, content); !w) return fail(w.error());
  if (had_file && ::fchmod(fd, mode) != 0) return fail(last_os_error());
  if (::fsync(fd) != 0) return fail(last_os_error());
  // Renamed before it is closed: closing releases the temporary file's lock,
  // and a second writer of this file would then sweep it away as abandoned.
  if (::renameat(at, temp.c_str(), at, name.c_str()) != 0) return fail(last_os_error());
  ::close(fd);  // the content is synced and in place: nothing is left to fail
  return {};
}

}  // namespace

WriteScope WriteScope::anywhere() { return WriteScope(); }

WriteScope WriteScope::project(const std::string& project_path) {
  Bounds bounds;
  Result<std::string> project = absolute(project_path);
  if (!project) project = project_path;
  bounds.project = *project;
  if (Result<std::string> real = real_location(bounds.project)) bounds.roots.push_back(*real);
  if (Result<std::string> real = canonical(join(bounds.project, "openspec"))) bounds.roots.push_back(*real);
  // A project whose place cannot be worked out admits no link at all.
  if (bounds.roots.empty()) bounds.roots.push_back(bounds.project);
  WriteScope scope;
  scope.bounds_.push_back(std::move(bounds));
  return scope;
}

WriteScope WriteScope::held(int folder, const std::string& shown) {
  Bounds bounds;
  bounds.project = held_folder_path(folder);
  bounds.folder = folder;
  bounds.shown = shown;
  // The real path is taken once: a folder moved later is still written
  // through its descriptor, and a link inside it must lead where it led.
  Result<std::string> real = canonical(bounds.project);
  bounds.roots.push_back(real ? *real : bounds.project);
  if (Result<std::string> linked = canonical(join(bounds.project, "openspec"))) bounds.roots.push_back(*linked);
  WriteScope scope;
  scope.bounds_.push_back(std::move(bounds));
  return scope;
}

std::string held_folder_path(int folder) { return "/proc/self/fd/" + std::to_string(folder); }

int WriteScope::held_start(const std::string& real, std::string& rest) const {
  const Bounds* start = nullptr;
  for (const Bounds& bounds : bounds_) {
    if (bounds.folder < 0 || !within(real, bounds.roots.front())) continue;
    if (!start || bounds.roots.front().size() > start->roots.front().size()) start = &bounds;
  }
  if (!start) {
    rest = real;
    return -1;
  }
  rest = start->roots.front() == "/" ? real : real.substr(start->roots.front().size());
  return start->folder;
}

void WriteScope::narrow(const WriteScope& other) {
  bounds_.insert(bounds_.end(), other.bounds_.begin(), other.bounds_.end());
}

std::string WriteScope::system_path(const std::string& real) const {
  std::string rest;
  for (const Bounds& bounds : bounds_) {
    if (bounds.folder >= 0 && held_start(real, rest) == bounds.folder) return bounds.project + rest;
  }
  return real;
}

std::string WriteScope::shown(const std::string& path) const {
  for (const Bounds& bounds : bounds_) {
    if (bounds.folder >= 0 && within(path, bounds.project)) return bounds.shown + path.substr(bounds.project.size());
  }
  return path;
}

WriteScope WriteScope::of_file(const std::string& file_path) {
  WriteScope scope;
  std::vector<std::string> parts = components(file_path);
  std::string project = file_path.starts_with('/') ? "/" : "";
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] == "openspec") {
      scope.bounds_.push_back(std::move(WriteScope::project(project.empty() ? "." : project).bounds_.front()));
    }
    project = join(project, parts[i]);
  }
  return scope;
}

bool WriteScope::Bounds::inside(const std::string& real) const {
  for (const std::string& root : roots) {
    if (within(real, root)) return true;
  }
  return false;
}

bool WriteScope::Bounds::checks_link(const std::string& path, const std::string& link) const {
  return !within(path, project) || link.size() > project.size();
}

Result<std::string> WriteScope::resolve(const std::string& path) const {
  if (Result<void> ok = check_path(path); !ok) return Err(ok.error());
  Result<std::string> abs = absolute(path);
  if (!abs) return abs;
  std::string real = "/";
  std::string shown;
  std::vector<std::string> parts = components(*abs);
  std::size_t first = 0;
  // A path through a held folder starts at the folder's real path as it was
  // taken, whatever its name leads to now.
  for (const Bounds& bounds : bounds_) {
    if (bounds.folder < 0 || !within(*abs, bounds.project)) continue;
    real = bounds.roots.front();
    shown = bounds.project;
    first = components(bounds.project).size();
    break;
  }
  for (std::size_t i = first; i < parts.size(); ++i) {
    shown = join(shown.empty() ? "/" : shown, parts[i]);
    if (parts[i] == "..") {
      std::string up = parent(real);
      real = up.empty() ? "/" : up;
      continue;
    }
    std::string next = join(real, parts[i]);
    struct stat st;
    if (::lstat(system_path(next).c_str(), &st) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) return Err(last_os_error());
      real = append_missing(real, parts, i);
      break;
    }
    if (!S_ISLNK(st.st_mode)) {
      real = std::move(next);
      continue;
    }
    Result<std::string> target = follow_link(system_path(next));
    if (!target) return target;
    for (const Bounds& bounds : bounds_) {
      if (bounds.checks_link(*abs, shown) && !bounds.inside(*target)) {
        return Err(text::lossy_utf8(this->shown(shown)) + " is a link that leads outside the project");
      }
    }
    real = std::move(*target);
  }
  for (const Bounds& bounds : bounds_) {
    if (!bounds.inside(real)) return Err(text::lossy_utf8(this->shown(*abs)) + " lies outside the project");
  }
  return real;
}

Result<std::string> WriteScope::reach(const std::string& path) const {
  Result<std::string> real = resolve(path);
  if (!real) return real;
  return system_path(*real);
}

Result<void> replace(const WriteScope& scope, const std::string& path, std::string_view content) {
  // Only a folder's path may end in a slash, as the system has it.
  if (path.ends_with('/')) return Err(os_error(ENOTDIR));
  Result<std::string> resolved = scope.resolve(path);
  if (!resolved) return Err(resolved.error());
  return replace_at(scope, *resolved, content);
}

Result<void> write_atomic(const std::string& path, std::string_view content) {
  return replace(WriteScope::anywhere(), path, content);
}

Result<void> create_dir_all(const WriteScope& scope, const std::string& path) {
  Result<std::string> resolved = scope.resolve(path);
  if (!resolved) return Err(resolved.error());
  if (Result<OpenFolder> made = open_resolved_folder(scope, *resolved, true); !made) return Err(made.error());
  return {};
}

Result<int> open_folder(const WriteScope& scope, const std::string& path) {
  Result<std::string> resolved = scope.resolve(path);
  if (!resolved) return Err(resolved.error());
  Result<OpenFolder> folder = open_resolved_folder(scope, *resolved, false);
  if (!folder) return Err(folder.error());
  return folder->release();
}

Result<PlacedEntry> place_in_scope(const WriteScope& scope, const std::string& path) {
  if (Result<void> ok = check_path(path); !ok) return Err(ok.error());
  Result<std::string> abs = absolute(path);
  if (!abs) return Err(abs.error());
  std::string name = file_name(*abs);
  if (name.empty()) return Err(os_error(EINVAL));
  Result<std::string> resolved = scope.resolve(parent(*abs));
  if (!resolved) return Err(resolved.error());
  Result<OpenFolder> folder = open_resolved_folder(scope, *resolved, false);
  if (!folder) return Err(folder.error());
  return PlacedEntry{std::move(*folder), std::move(name)};
}

Result<void> remove_file(const WriteScope& scope, const std::string& path) {
  Result<PlacedEntry> entry = place_in_scope(scope, path);
  if (!entry) return Err(entry.error());
  if (::unlinkat(entry->folder.fd(), entry->name.c_str(), 0) != 0) return Err(last_os_error());
  return {};
}

Result<void> remove_dir(const WriteScope& scope, const std::string& path) {
  Result<PlacedEntry> entry = place_in_scope(scope, path);
  if (!entry) return Err(entry.error());
  if (::unlinkat(entry->folder.fd(), entry->name.c_str(), AT_REMOVEDIR) != 0) return Err(last_os_error());
  return {};
}

Result<void> rename(const WriteScope& scope, const std::string& from, const std::string& to) {
  Result<PlacedEntry> source = place_in_scope(scope, from);
  if (!source) return Err(source.error());
  Result<PlacedEntry> target = place_in_scope(scope, to);
  if (!target) return Err(target.error());
  if (::renameat(source->folder.fd(), source->name.c_str(), target->folder.fd(), target->name.c_str()) != 0)
    return Err(last_os_error());
  return {};
}

}  // namespace brevora::fs
