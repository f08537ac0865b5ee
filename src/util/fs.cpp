#include "util/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/random.h"
#include "util/text.h"

namespace brevora::fs {

std::string os_error_text(int err) {
  const char* desc = strerrordesc_np(err);
  std::string text = desc ? desc : ("Unknown error " + std::to_string(err));
  return text + " (os error " + std::to_string(err) + ")";
}

std::string last_os_error() { return os_error_text(errno); }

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
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool is_dir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool lexists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_symlink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

Result<std::string> read_bytes(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err(last_os_error());
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string err = last_os_error();
      ::close(fd);
      return Err(err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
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
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Err(last_os_error());
  Result<void> written = write_all(fd, content);
  if (::close(fd) != 0 && written) return Err(last_os_error());
  return written;
}

Result<void> write_atomic(const std::string& path, std::string_view content) {
  std::string folder = parent(path);
  Result<std::string> token = random::hex_token(6);
  if (!token) return Err(token.error());
  std::string temp = join(folder.empty() ? "." : folder, "." + file_name(path) + "." + *token + ".tmp");

  mode_t mode = 0666;
  struct stat st;
  bool had_file = ::stat(path.c_str(), &st) == 0;
  if (had_file) mode = st.st_mode & 07777;

  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, had_file ? 0600 : 0666);
  if (fd < 0) return Err(last_os_error());
  auto fail = [&](std::string err) -> Result<void> {
    ::close(fd);
    ::unlink(temp.c_str());
    return Err(std::move(err));
  };
  if (Result<void> w = write_all(fd, content); !w) return fail(w.error());
  if (had_file && ::fchmod(fd, mode) != 0) return fail(last_os_error());
  if (::fsync(fd) != 0) return fail(last_os_error());
  if (::close(fd) != 0) {
    std::string err = last_os_error();
    ::unlink(temp.c_str());
    return Err(err);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    std::string err = last_os_error();
    ::unlink(temp.c_str());
    return Err(err);
  }
  return {};
}

Result<void> create_dir_all(const std::string& path) {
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
  if (::unlink(path.c_str()) != 0) return Err(last_os_error());
  return {};
}

Result<void> remove_dir(const std::string& path) {
  if (::rmdir(path.c_str()) != 0) return Err(last_os_error());
  return {};
}

namespace {

Result<void> remove_tree_at(int parent_fd, const char* name) {
  int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Err(last_os_error());
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    std::string err = last_os_error();
    ::close(fd);
    return Err(err);
  }
  Result<void> result;
  while (struct dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st;
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      result = Err(last_os_error());
      break;
    }
    if (S_ISDIR(st.st_mode)) {
      result = remove_tree_at(fd, e->d_name);
      if (!result) break;
    } else if (::unlinkat(fd, e->d_name, 0) != 0) {
      result = Err(last_os_error());
      break;
    }
  }
  ::closedir(dir);
  if (!result) return result;
  if (::unlinkat(parent_fd, name, AT_REMOVEDIR) != 0) return Err(last_os_error());
  return {};
}

}  // namespace

Result<void> remove_dir_all(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return Err(last_os_error());
  if (!S_ISDIR(st.st_mode)) return Err(os_error_text(ENOTDIR));
  return remove_tree_at(AT_FDCWD, path.c_str());
}

Result<void> rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Err(last_os_error());
  return {};
}

Result<void> copy_file(const std::string& from, const std::string& to) {
  Result<std::string> bytes = read_bytes(from);
  if (!bytes) return Err(bytes.error());
  return write(to, *bytes);
}

Result<int64_t> modified_seconds(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Err(last_os_error());
  return static_cast<int64_t>(st.st_mtim.tv_sec);
}

Result<std::vector<DirEntry>> list_dir(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return Err(last_os_error());
  std::vector<DirEntry> out;
  while (true) {
    errno = 0;
    struct dirent* e = ::readdir(dir);
    if (!e) break;
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    out.push_back({e->d_name, join(path, e->d_name)});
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
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return Err(last_os_error());
  std::string out(resolved);
  ::free(resolved);
  return out;
}

Result<FileId> file_id(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Err(last_os_error());
  return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace brevora::fs
