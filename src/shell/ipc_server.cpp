#include "shell/ipc_server.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "util/fs.h"
#include "util/text.h"

namespace brevora::shell::ipc_server {

namespace {

std::atomic<bool> RUNNING{false};

// The accept loops still running; stop() waits on them. The flag is cleared
// under the mutex, so an idle loop waiting on the condition wakes at once.
// Never destroyed: a loop may still be leaving when the process exits.
std::mutex& g_loop_mutex = *new std::mutex();
std::condition_variable& g_loop_changed = *new std::condition_variable();
int g_loops = 0;

// The socket file this process bound, so that nobody removes another's.
std::mutex g_bound_mutex;
bool g_bound = false;
dev_t g_bound_dev = 0;
ino_t g_bound_ino = 0;

constexpr std::size_t kReadBuffer = 8192;
constexpr std::size_t kMaxLine = 1u << 20;

void print_error(const char* prefix, const std::string& text) {
  std::string line = std::string(prefix) + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

bool make_address(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  if (path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.data(), path.size());
  return true;
}

// Removes the socket file when it is still the one this process bound.
void remove_own_socket(const std::string& path) {
  std::lock_guard lock(g_bound_mutex);
  if (!g_bound) return;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == g_bound_dev &&
      st.st_ino == g_bound_ino) {
    ::unlink(path.c_str());
  }
  g_bound = false;
}

int connect_to(const std::string& path) {
  sockaddr_un addr;
  if (!make_address(path, &addr)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

// Hands one line (without its end) to the views and raises the window.
// Answers false when the line ends the connection (not UTF-8).
bool handle_line(std::string_view line, AppHandle& app, const ShowMain& show_main) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!text::is_valid_utf8(line)) return false;
  std::string_view path = text::trim(line);
  if (path.empty()) return true;
  app.emit("open-project", Json(std::string(path)));
  if (show_main) show_main();
  return true;
}

void ipc_handle_connection(int fd, AppHandle& app, ShowMain show_main) {
  if (!peer_is_same_user(fd)) {
    ::close(fd);
    return;
  }
  // Accepted sockets start blocking on Linux; say so anyway.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::string pending;
  std::size_t scanned = 0;  // bytes of `pending` known to hold no line end
  char buffer[kReadBuffer];
  bool open = true;
  while (open) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t lf; (lf = pending.find('\n', scanned)) != std::string::npos; start = scanned) {
      scanned = lf + 1;
      if (!handle_line(std::string_view(pending).substr(start, lf - start), app, show_main)) {
        open = false;
        break;
      }
    }
    pending.erase(0, start);
    scanned = pending.size();
    // A line longer than any path ends the connection unhandled.
    if (pending.size() > kMaxLine) {
      ::close(fd);
      return;
    }
  }
  if (open && !pending.empty()) handle_line(pending, app, show_main);
  ::close(fd);
}

void ipc_accept_loop(int listener, std::string path, AppHandle* app, ShowMain show_main) {
  while (RUNNING.load()) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      try {
        std::thread(ipc_handle_connection, fd, std::ref(*app), show_main).detach();
      } catch (const std::system_error& e) {
        ::close(fd);
        print_error("Failed to start IPC connection thread: ", e.what());
        break;
      }
      continue;
    }
    int err = errno;
    if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR) print_error("IPC accept error: ", fs::os_error_text(err));
    if (err == EINTR) continue;
    std::unique_lock lock(g_loop_mutex);
    g_loop_changed.wait_for(lock, std::chrono::milliseconds(100), [] { return !RUNNING.load(); });
  }
  remove_own_socket(path);
  ::close(listener);
  std::lock_guard lock(g_loop_mutex);
  --g_loops;
  g_loop_changed.notify_all();
}

// Clears the path for our bind: anything but a live socket of ours goes.
void clear_stale_path(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISSOCK(st.st_mode) && instance_running(path)) return;
  ::unlink(path.c_str());
}

}  // namespace

std::string socket_path() {
  const char* over = std::getenv("BREVORA_IPC_SOCKET");
  return over && *over ? std::string(over) : std::string(kSocketPath);
}

void start(AppHandle& app, ShowMain show_main) {
  std::string path = socket_path();
  clear_stale_path(path);

  sockaddr_un addr;
  if (!make_address(path, &addr)) {
    print_error("Failed to create IPC socket: ", fs::os_error_text(ENAMETOOLONG));
    return;
  }
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) {
    print_error("Failed to create IPC socket: ", fs::last_os_error());
    return;
  }
  // The file takes the socket's mode less the umask: 0600 from the start.
  ::fchmod(listener, 0600);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 128) != 0) {
    int err = errno;
    ::close(listener);
    print_error("Failed to create IPC socket: ", fs::os_error_text(err));
    return;
  }
  ::chmod(path.c_str(), 0600);
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    std::lock_guard lock(g_bound_mutex);
    g_bound = true;
    g_bound_dev = st.st_dev;
    g_bound_ino = st.st_ino;
  }

  int flags = ::fcntl(listener, F_GETFL);
  if (flags < 0 || ::fcntl(listener, F_SETFL, flags | O_NONBLOCK) != 0) {
    print_error("Failed to set non-blocking: ", fs::last_os_error());
    ::close(listener);
    return;
  }

  RUNNING.store(true);
  try {
    std::lock_guard lock(g_loop_mutex);
    std::thread(ipc_accept_loop, listener, path, &app, std::move(show_main)).detach();
    ++g_loops;
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "failed to spawn the IPC accept thread: %s\n", e.what());
    std::abort();
  }
}

void stop() {
  {
    std::unique_lock lock(g_loop_mutex);
    RUNNING.store(false);
    g_loop_changed.notify_all();
    g_loop_changed.wait_for(lock, std::chrono::milliseconds(200), [] { return g_loops == 0; });
  }
  remove_own_socket(socket_path());
}

bool instance_running(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) return false;
  int fd = connect_to(path);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

Result<void> hand_over(const std::string& path, const std::string& folder) {
  // Only a socket of this user (not a link to one) may receive the folder,
  // and only when a process of this user listens on it.
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return Err(fs::last_os_error());
  if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) return Err(path + " is not a socket of this user");
  int fd = connect_to(path);
  if (fd < 0) return Err(fs::last_os_error());
  if (!peer_is_same_user(fd)) {
    ::close(fd);
    return Err(path + " is not a socket of this user");
  }
  std::string line = folder + "\n";
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::send(fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = errno;
      ::close(fd);
      return Err(fs::os_error_text(err));
    }
    done += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
  return {};
}

}  // namespace brevora::shell::ipc_server
