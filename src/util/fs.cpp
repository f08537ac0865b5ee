#include "util/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "util/temp_files.h"
#include "util/folder_chain.h"
#include "util/text.h"

namespace brevora::fs {

std::string os_error_text(int err) {
  const char* desc = strerrordesc_np(err);
  std::string text = desc ? desc : ("Unknown error " + std::to_string(err));
  return text + " (os error " + std::to_string(err) + ")";
}

std::string last_os_error() { return os_error_text(errno); }

bool is_plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

Result<void> check_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return Err(kNulInPath);
  return {};
}

namespace {

bool holds_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

}  // namespace

std::string join(std::string_view a, std::string_view b) {
  if (!b.empty() && b.front() == '/') return std::string(b);
  if (a.empty()) return std::string(b);
  std::string out(a);
  if (out.back() != '/') out += '/';
  out.append(b);
  return out;
}

namespace {

// Strips trailing slashes (keeping a lone "/").
std::string_view strip_trailing(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

std::string file_name(std::string_view path) {
  path = strip_trailing(path);
  if (path == "/" || path.empty()) return "";
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "..") return "";
  if (name == ".") return "";
  return std::string(name);
}

std::string parent(std::string_view path) {
  path = strip_trailing(path);
  if (path == "/" || path.empty()) return "";
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return "";
  if (slash == 0) return "/";
  std::string_view up = path.substr(0, slash);
  while (up.size() > 1 && up.back() == '/') up.remove_suffix(1);
  return std::string(up);
}

std::string extension(std::string_view path) {
  std::string name = file_name(path);
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot + 1);
}

std::string file_stem(std::string_view path) {
  std::string name = file_name(path);
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

bool exists(const std::string& path) {
  if (holds_nul(path)) return false;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool is_dir(const std::string& path) {
  if (holds_nul(path)) return false;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string& path) {
  if (holds_nul(path)) return false;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool lexists(const std::string& path) {
  if (holds_nul(path)) return false;
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_symlink(const std::string& path) {
  if (holds_nul(path)) return false;
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

namespace {

// Opens `path` as open(2) does, also a path longer than the system takes in
// one call: the folders on its way are then opened a stretch at a time.
int open_any_length(const std::string& path, int flags) {
  if (path.size() < PATH_MAX) return ::open(path.c_str(), flags, 0666);
  int at = AT_FDCWD;
  std::string_view rest = path;
  while (rest.size() >= PATH_MAX) {
    std::size_t cut = rest.rfind('/', PATH_MAX - 1);
    if (cut == std::string_view::npos || cut == 0) {
      if (at != AT_FDCWD) ::close(at);
      errno = ENAMETOOLONG;
      return -1;
    }
    int next = ::openat(at, std::string(rest.substr(0, cut)).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    int err = errno;
    if (at != AT_FDCWD) ::close(at);
    if (next < 0) {
      errno = err;
      return -1;
    }
    at = next;
    rest.remove_prefix(cut + 1);
  }
  int fd = ::openat(at, std::string(rest).c_str(), flags, 0666);
  int err = errno;
  if (at != AT_FDCWD) ::close(at);
  errno = err;
  return fd;
}

std::string too_large(const std::string& path, uint64_t size) {
  return text::lossy_utf8(path) + " is too large (" + std::to_string(size) + " bytes; the limit is 64 MiB)";
}

}  // namespace

Result<std::string> read_bytes(const std::string& path) {
  if (Result<void> ok = check_path(path); !ok) return Err(ok.error());
  // Without O_NONBLOCK, opening a FIFO waits for a writer forever.
  int fd = open_any_length(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // A socket cannot be opened at all.
    if (errno == ENXIO) return Err(text::lossy_utf8(path) + " is not a regular file");
    return Err(last_os_error());
  }
  auto fail = [fd](std::string err) -> Result<std::string> {
    ::close(fd);
    return Err(std::move(err));
  };
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(last_os_error());
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(text::lossy_utf8(path) + " is not a regular file");
  uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size > kReadLimit) return fail(too_large(path, size));
  std::string out;
  out.reserve(static_cast<std::size_t>(size));
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // A file that grows while it is read is held to the same limit.
    if (out.size() > kReadLimit) return fail(too_large(path, out.size()));
  }
  ::close(fd);
  return out;
}

Result<std::string> read_text(const std::string& path) {
  Result<std::string> bytes = read_bytes(path);
  if (!bytes) return bytes;
  if (!text::is_valid_utf8(*bytes)) return Err(kInvalidUtf8);
  return bytes;
}

namespace {

Result<void> write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(last_os_error());
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Result<void> write(const std::string& path, std::string_view content) {
  if (Result<void> ok = check_path(path); !ok) return ok;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Err(last_os_error());
  Result<void> written = write_all(fd, content);
  if (::close(fd) != 0 && written) return Err(last_os_error());
  return written;
}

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
    if (name.empty()) return Err(os_error_text(ENOENT));
    at = join(*folder, name);
    if (!is_symlink(at)) return at;
  }
  return Err(os_error_text(ELOOP));
}

bool within(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  return path == root || (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/');
}

// A folder held open for the *at calls; closed when it goes.
class OpenFolder {
 public:
  explicit OpenFolder(int fd) : fd_(fd) {}
  OpenFolder(OpenFolder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OpenFolder& operator=(OpenFolder&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~OpenFolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The folder at `real`, a landing (a real path with no link on it), opened
// from "/" one component at a time without following a link: a link swapped
// in on the way after the landing was worked out fails the walk instead of
// leading elsewhere. With `create`, missing folders are made on the way (0777
// before the umask) and a non-folder in the way fails as mkdir would.
Result<OpenFolder> open_landing_folder(const std::string& real, bool create) {
  constexpr int kFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  OpenFolder folder(::open("/", kFlags));
  if (folder.fd() < 0) return Err(last_os_error());
  for (const std::string& part : components(real)) {
    if (part == "." || part == "..") return Err(os_error_text(EINVAL));
    int next = ::openat(folder.fd(), part.c_str(), kFlags);
    if (next < 0 && errno == ENOENT && create) {
      if (::mkdirat(folder.fd(), part.c_str(), 0777) != 0 && errno != EEXIST) return Err(last_os_error());
      next = ::openat(folder.fd(), part.c_str(), kFlags);
    }
    if (next < 0) return Err(os_error_text(create && errno == ENOTDIR ? EEXIST : errno));
    folder = OpenFolder(next);
  }
  return folder;
}

// The atomic replacement of the file at the landing `path`, written through
// descriptors of the landing's folder.
Result<void> replace_at(const std::string& path, std::string_view content) {
  const std::string name = file_name(path);
  if (name.empty()) return Err(os_error_text(EISDIR));
  Result<OpenFolder> folder = open_landing_folder(parent(path), false);
  if (!folder) return Err(folder.error());
  const int at = folder->fd();
  temp_files::remove_abandoned_at(at, name);  // what a killed write of this file left
  std::string temp;

  mode_t mode = 0666;
  struct stat st;
  bool had_file = ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  // The landing resolved every link: one found here now came after it.
  if (had_file && S_ISLNK(st.st_mode)) return Err(os_error_text(ELOOP));
  if (had_file) mode = st.st_mode & 07777;
  // The rename needs only the folder's permission; a file the user made
  // read-only stays refused, as a write in place would be.
  if (had_file && !S_ISDIR(st.st_mode) && ::faccessat(at, name.c_str(), W_OK, 0) != 0) return Err(last_os_error());

  Result<int> created = temp_files::create_file(at, name, had_file ? 0600 : 0666, temp);
  if (!created) return Err(created.error());
  const int fd = *created;
  auto fail = [&](std::string err) -> Result<void> {
    ::close(fd);
    ::unlinkat(at, temp.c_str(), 0);
    return Err(std::move(err));
  };
  if (Result<void> w = write_all(fd, content); !w) return fail(w.error());
  if (had_file && ::fchmod(fd, mode) != 0) return fail(last_os_error());
  if (::fsync(fd) != 0) return fail(last_os_error());
  if (::close(fd) != 0) {
    std::string err = last_os_error();
    ::unlinkat(at, temp.c_str(), 0);
    return Err(err);
  }
  if (::renameat(at, temp.c_str(), at, name.c_str()) != 0) {
    std::string err = last_os_error();
    ::unlinkat(at, temp.c_str(), 0);
    return Err(err);
  }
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

Result<std::string> WriteScope::landing(const std::string& path) const {
  if (Result<void> ok = check_path(path); !ok) return Err(ok.error());
  Result<std::string> abs = absolute(path);
  if (!abs) return abs;
  std::string real = "/";
  std::string shown;
  std::vector<std::string> parts = components(*abs);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    shown = join(shown.empty() ? "/" : shown, parts[i]);
    if (parts[i] == "..") {
      std::string up = parent(real);
      real = up.empty() ? "/" : up;
      continue;
    }
    std::string next = join(real, parts[i]);
    struct stat st;
    if (::lstat(next.c_str(), &st) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) return Err(last_os_error());
      real = append_missing(real, parts, i);
      break;
    }
    if (!S_ISLNK(st.st_mode)) {
      real = std::move(next);
      continue;
    }
    Result<std::string> target = follow_link(next);
    if (!target) return target;
    for (const Bounds& bounds : bounds_) {
      if (bounds.checks_link(*abs, shown) && !bounds.inside(*target)) {
        return Err(text::lossy_utf8(shown) + " is a link that leads outside the project");
      }
    }
    real = std::move(*target);
  }
  for (const Bounds& bounds : bounds_) {
    if (!bounds.inside(real)) return Err(text::lossy_utf8(*abs) + " lies outside the project");
  }
  return real;
}

Result<void> replace(const WriteScope& scope, const std::string& path, std::string_view content) {
  // Only a folder's path may end in a slash, as the system has it.
  if (path.ends_with('/')) return Err(os_error_text(ENOTDIR));
  Result<std::string> landing = scope.landing(path);
  if (!landing) return Err(landing.error());
  return replace_at(*landing, content);
}

Result<void> write_atomic(const std::string& path, std::string_view content) {
  return replace(WriteScope::anywhere(), path, content);
}

Result<void> create_dir_all(const WriteScope& scope, const std::string& path) {
  Result<std::string> landing = scope.landing(path);
  if (!landing) return Err(landing.error());
  if (Result<OpenFolder> made = open_landing_folder(*landing, true); !made) return Err(made.error());
  return {};
}

Result<int> open_or_create_for_reading(const WriteScope& scope, const std::string& path) {
  Result<std::string> landing = scope.landing(path);
  if (!landing) return Err(landing.error());
  const std::string name = file_name(*landing);
  if (name.empty()) return Err(os_error_text(EISDIR));
  Result<OpenFolder> folder = open_landing_folder(parent(*landing), false);
  if (!folder) return Err(folder.error());
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = ::openat(folder->fd(), name.c_str(), kFlags);
  // Without O_EXCL a file that another process makes meanwhile is opened, never replaced.
  if (fd < 0 && errno == ENOENT) fd = ::openat(folder->fd(), name.c_str(), kFlags | O_CREAT, 0666);
  if (fd < 0) return Err(last_os_error());
  return fd;
}

namespace {

Result<void> remove_tree_in(int parent, const std::string& name, const TreeRemoval& how);
Result<void> copy_tree_in(int from_parent, const std::string& from_name, int to_parent, const std::string& to_name);

}  // namespace

namespace {

// The entry `path` names, by the descriptor of its folder, opened down the
// folder's landing in `scope`, and its name in that folder.
struct PlacedEntry {
  OpenFolder folder;
  std::string name;
};

Result<PlacedEntry> place_in_scope(const WriteScope& scope, const std::string& path) {
  if (Result<void> ok = check_path(path); !ok) return Err(ok.error());
  Result<std::string> abs = absolute(path);
  if (!abs) return Err(abs.error());
  std::string name = file_name(*abs);
  if (name.empty()) return Err(os_error_text(EINVAL));
  Result<std::string> landing = scope.landing(parent(*abs));
  if (!landing) return Err(landing.error());
  Result<OpenFolder> folder = open_landing_folder(*landing, false);
  if (!folder) return Err(folder.error());
  return PlacedEntry{std::move(*folder), std::move(name)};
}

}  // namespace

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

Result<void> remove_dir_all(const WriteScope& scope, const std::string& path) {
  Result<PlacedEntry> entry = place_in_scope(scope, path);
  if (!entry) return Err(entry.error());
  return remove_tree_in(entry->folder.fd(), entry->name, TreeRemoval{});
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

Result<void> move_directory(const WriteScope& scope, const std::string& source, const std::string& target) {
  Result<PlacedEntry> from = place_in_scope(scope, source);
  if (!from) return Err(from.error());
  Result<PlacedEntry> to = place_in_scope(scope, target);
  if (!to) return Err(to.error());
  if (::renameat(from->folder.fd(), from->name.c_str(), to->folder.fd(), to->name.c_str()) == 0) return {};
  int err = errno;
  if (err != EPERM && err != EACCES && err != EXDEV) return Err(os_error_text(err));
  struct stat st;
  const bool fresh = ::fstatat(to->folder.fd(), to->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0;
  if (auto copied = copy_tree_in(from->folder.fd(), from->name, to->folder.fd(), to->name); !copied) {
    if (fresh) (void)remove_tree_in(to->folder.fd(), to->name, TreeRemoval{});  // what the failed copy made
    return copied;
  }
  // The copy is on disk before its source goes.
  if (::syncfs(to->folder.fd()) != 0) return Err(last_os_error());
  return remove_tree_in(from->folder.fd(), from->name, TreeRemoval{});
}

Result<void> create_dir_all(const std::string& path) {
  if (Result<void> ok = check_path(path); !ok) return Err(ok.error());
  if (path.empty()) return Err(os_error_text(ENOENT));
  if (is_dir(path)) return {};
  std::string up = parent(path);
  if (!up.empty() && up != path) {
    if (Result<void> r = create_dir_all(up); !r) return r;
  }
  if (::mkdir(path.c_str(), 0777) != 0) {
    int err = errno;
    if (err == EEXIST && is_dir(path)) return {};
    return Err(os_error_text(err));
  }
  return {};
}

Result<void> remove_file(const std::string& path) {
  if (Result<void> ok = check_path(path); !ok) return Err(ok.error());
  if (::unlink(path.c_str()) != 0) return Err(last_os_error());
  return {};
}

Result<void> remove_dir(const std::string& path) {
  if (Result<void> ok = check_path(path); !ok) return Err(ok.error());
  if (::rmdir(path.c_str()) != 0) return Err(last_os_error());
  return {};
}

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
    if (!next) return next.error() == os_error_text(ENOENT) ? Result<void>{} : Err(next.error());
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
  std::optional<std::string> failure;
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

// Removes the folder `name` below the open folder `parent` with everything
// in it; anything but a folder there (a link included) fails with ENOTDIR.
Result<void> remove_tree_in(int parent, const std::string& name, const TreeRemoval& how) {
  struct stat st;
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Err(last_os_error());
  if (!S_ISDIR(st.st_mode)) return Err(os_error_text(ENOTDIR));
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

// Copies the file `name` below the open folder `from` (a link followed) to
// `name` below the open folder `to` (never through a link), with its
// permission bits.
Result<void> copy_file_in(int from, int to, const std::string& name) {
  OpenFolder in(::openat(from, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (in.fd() < 0) return Err(errno == ENXIO ? text::lossy_utf8(name) + " is not a regular file" : last_os_error());
  struct stat st;
  if (::fstat(in.fd(), &st) != 0) return Err(last_os_error());
  if (S_ISDIR(st.st_mode)) return Err(os_error_text(EISDIR));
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

// Copies the folder `from_name` below the open folder `from_parent` to
// `to_name` below `to_parent`, at any depth, as copy_dir_recursive() does.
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

}  // namespace

Result<void> remove_dir_all(const std::string& path) { return remove_dir_all(path, TreeRemoval{}); }

Result<void> remove_dir_all(const std::string& path, const TreeRemoval& how) {
  if (Result<void> ok = check_path(path); !ok) return Err(ok.error());
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return Err(last_os_error());
  if (!S_ISDIR(st.st_mode)) return Err(os_error_text(ENOTDIR));
  const std::string name = file_name(path);
  if (name.empty()) return Err(os_error_text(EINVAL));
  const std::string up = parent(path);
  if (up.empty()) return remove_tree_in(AT_FDCWD, name, how);
  OpenFolder folder(::open(up.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd() < 0) return Err(last_os_error());
  return remove_tree_in(folder.fd(), name, how);
}

Result<void> rename(const std::string& from, const std::string& to) {
  if (Result<void> ok = check_path(from); !ok) return ok;
  if (Result<void> ok = check_path(to); !ok) return ok;
  if (::rename(from.c_str(), to.c_str()) != 0) return Err(last_os_error());
  return {};
}

Result<void> copy_file(const std::string& from, const std::string& to) {
  Result<std::string> bytes = read_bytes(from);
  if (!bytes) return Err(bytes.error());
  return write(to, *bytes);
}

Result<int64_t> modified_seconds(const std::string& path) {
  if (Result<void> ok = check_path(path); !ok) return Err(ok.error());
  struct stat st;
  OpenFolder file(open_any_length(path, O_PATH | O_CLOEXEC));
  if (file.fd() < 0 || ::fstat(file.fd(), &st) != 0) return Err(last_os_error());
  return static_cast<int64_t>(st.st_mtim.tv_sec);
}

Result<DirListing> list_dir(const std::string& path) {
  if (Result<void> ok = check_path(path); !ok) return Err(ok.error());
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return Err(last_os_error());
  DirListing out;
  while (true) {
    errno = 0;
    struct dirent* e = ::readdir(dir);
    if (!e) {
      if (errno != 0) out.stopped_early = last_os_error();
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    out.entries.push_back({e->d_name, join(path, e->d_name)});
  }
  ::closedir(dir);
  return out;
}

Result<std::string> current_dir() {
  char buf[8192];
  if (!::getcwd(buf, sizeof buf)) return Err(last_os_error());
  return std::string(buf);
}

Result<std::string> canonical(const std::string& path) {
  if (Result<void> ok = check_path(path); !ok) return Err(ok.error());
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return Err(last_os_error());
  std::string out(resolved);
  ::free(resolved);
  return out;
}

Result<FileId> file_id(const std::string& path) {
  if (Result<void> ok = check_path(path); !ok) return Err(ok.error());
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Err(last_os_error());
  return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

namespace {

Result<void> copy_entry_file(const std::string& from, const std::string& to) {
  if (auto copied = copy_file(from, to); !copied) return copied;
  struct stat st;
  if (::stat(from.c_str(), &st) == 0) ::chmod(to.c_str(), st.st_mode & 07777);
  return {};
}

}  // namespace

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

Result<void> move_directory(const std::string& source, const std::string& target) {
  if (Result<void> ok = check_path(source); !ok) return ok;
  if (Result<void> ok = check_path(target); !ok) return ok;
  if (::rename(source.c_str(), target.c_str()) == 0) return {};
  int err = errno;
  if (err != EPERM && err != EACCES && err != EXDEV) return Err(os_error_text(err));
  const bool fresh = !lexists(target);
  if (auto copied = copy_dir_recursive(source, target); !copied) {
    if (fresh) (void)remove_dir_all(target);  // what the failed copy made
    return copied;
  }
  return remove_dir_all(source);
}

}  // namespace brevora::fs
