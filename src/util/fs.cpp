// OS error texts, path pieces, existence tests, whole-file reads and writes,
// listings, and the calls on one entry at a plain path.

#include "util/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "util/fs_descriptors.h"
#include "util/text.h"

namespace brevora::fs {

// Looks up the system's description of err, using "Unknown error N" for a number that has none,
// then appends the number: err 2 gives "No such file or directory (os error 2)".
std::string os_error_text(int err) {
  const char* desc = strerrordesc_np(err);
  std::string text = desc ? desc : ("Unknown error " + std::to_string(err));
  return text + " (os error " + std::to_string(err) + ")";
}

Error os_error(int err) { return Error(os_error_text(err), err); }

Error last_os_error() { return os_error(errno); }

bool is_plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The set of refused bytes is a three-byte view so that NUL is searched for as well; a bare
  // literal would end before the NUL.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

Result<void> check_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return Err(kNulInPath);
  return {};
}

namespace {

bool holds_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

// Path components: the root "/" of an absolute path, then every non-empty
// piece; "." pieces are dropped except at the start of a relative path.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  bool absolute = path.starts_with('/');
  if (absolute) out.push_back("/");
  std::size_t start = 0;
  // The loop runs once past the last slash, so the final piece is seen, and empty pieces from
  // doubled or trailing slashes are dropped. For example, "a/./b/" gives ["a", "b"], "./a" gives
  // [".", "a"] and "/./a" gives ["/", "a"].
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view piece = path.substr(start, end - start);
    if (!piece.empty() && !(piece == "." && (absolute || !out.empty()))) out.push_back(piece);
    start = end + 1;
  }
  return out;
}

}  // namespace

// Compares component lists rather than bytes, so "/srv/x" does not prefix "/srv/xy" (none). By
// contrast, "/srv/x/a//b" yields "a/b", and a path equal to the root yields an empty string rather
// than none.
std::optional<std::string> part_below(std::string_view root, std::string_view path) {
  std::vector<std::string_view> base = components(root);
  std::vector<std::string_view> full = components(path);
  if (full.size() < base.size()) return std::nullopt;
  for (std::size_t i = 0; i < base.size(); ++i) {
    if (base[i] != full[i]) return std::nullopt;
  }
  std::string joined;
  for (std::size_t i = base.size(); i < full.size(); ++i) {
    if (!joined.empty()) joined += '/';
    joined += full[i];
  }
  return joined;
}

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

// "a/b/" gives "b" once the trailing slashes are gone, while "a/..", "a/." and "/" all give "".
std::string file_name(std::string_view path) {
  path = strip_trailing(path);
  if (path == "/" || path.empty()) return "";
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "..") return "";
  if (name == ".") return "";
  return std::string(name);
}

// "a" gives "" because it has no slash, "/a" gives "/", and "a//b" gives "a" because the slashes
// before the last component are trimmed too.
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
  // A dot at index 0 starts no extension: ".bashrc" has none, while "a.tar.gz" has "gz".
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
  // A NUL would cut the C string short and test some other path, so such a path answers false;
  // each test below opens with the same check.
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
    // Each stretch ends at the last slash within PATH_MAX - 1 bytes, so every name handed to
    // openat is shorter than PATH_MAX. A component longer than that, or a path whose only slash
    // there is the leading one, fails with ENAMETOOLONG.
    std::size_t cut = rest.rfind('/', PATH_MAX - 1);
    if (cut == std::string_view::npos || cut == 0) {
      if (at != AT_FDCWD) ::close(at);
      errno = ENAMETOOLONG;
      return -1;
    }
    // O_PATH needs only search permission along the way. Each folder is closed once the next one
    // is open, so at most two descriptors are held, and an absolute first stretch ignores
    // AT_FDCWD.
    int next = ::openat(at, std::string(rest.substr(0, cut)).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // close() may overwrite errno, so the error from openat is saved first.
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
  // Every failure after the open goes through fail, so the descriptor is closed on each of those
  // paths.
  auto fail = [fd](Error err) -> Result<std::string> {
    ::close(fd);
    return Err(std::move(err));
  };
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(last_os_error());
  if (S_ISDIR(st.st_mode)) return fail(os_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(text::lossy_utf8(path) + " is not a regular file");
  uint64_t size = static_cast<uint64_t>(st.st_size);
  // The size from fstat is checked before any byte is read, so a 100 MiB file fails at once with
  // its stated size, and the reserve below never exceeds 64 MiB.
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

Result<void> write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    // write may accept only part of the content; the view moves past what was taken and the rest
    // is written again.
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(last_os_error());
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> write(const std::string& path, std::string_view content) {
  if (Result<void> ok = check_path(path); !ok) return ok;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Err(last_os_error());
  Result<void> written = write_all(fd, content);
  // A failing close is reported only when every write succeeded, so the first error wins; the
  // descriptor is closed either way.
  if (::close(fd) != 0 && written) return Err(last_os_error());
  return written;
}

Result<void> create_dir_all(const std::string& path) {
  if (Result<void> ok = check_path(path); !ok) return Err(ok.error());
  if (path.empty()) return Err(os_error(ENOENT));
  if (is_dir(path)) return {};
  // Parents are created first by recursion, which stops at an existing folder or when parent()
  // yields "". For "a/b/c" with only "a" present, "a/b" is made and then "a/b/c".
  std::string up = parent(path);
  if (!up.empty() && up != path) {
    if (Result<void> r = create_dir_all(up); !r) return r;
  }
  if (::mkdir(path.c_str(), 0777) != 0) {
    int err = errno;
    // EEXIST counts as success only when a folder now stands there, as when another process
    // created it after the is_dir test; an existing file stays an error.
    if (err == EEXIST && is_dir(path)) return {};
    return Err(os_error(err));
  }
  return {};
}

Result<int64_t> modified_seconds(const std::string& path) {
  if (Result<void> ok = check_path(path); !ok) return Err(ok.error());
  struct stat st;
  // An O_PATH descriptor lets fstat reach a path of any length without needing read permission on
  // the file itself.
  OpenFolder file(open_any_length(path, O_PATH | O_CLOEXEC));
  // When the open failed, OpenFolder holds -1 and closes nothing, so errno still carries the
  // open's error.
  if (file.fd() < 0 || ::fstat(file.fd(), &st) != 0) return Err(last_os_error());
  return static_cast<int64_t>(st.st_mtim.tv_sec);
}

Result<DirListing> list_dir(const std::string& path) {
  if (Result<void> ok = check_path(path); !ok) return Err(ok.error());
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return Err(last_os_error());
  DirListing out;
  while (true) {
    // readdir returns null both at the end and on an error, and only a non-zero errno tells the
    // two apart; entries read before an error are kept.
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
  // A working directory longer than the 8192-byte buffer makes getcwd fail, and that error is what
  // gets returned.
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

}  // namespace brevora::fs
