/*
 * Connects to a Unix stream socket, writes the path as one newline-ended line, and half-closes so
 * the reader sees the end of input.
 */
#include "shell/ipc_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brevora::shell {

bool send_path_to_running_instance(const std::string& socket_path, const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The address was zeroed, and this leaves room for its terminating NUL, so a path of exactly
  // sun_path bytes is refused.
  if (socket_path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, socket_path.data(), socket_path.size());

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return false;
  }
  std::string line = path + "\n";
  std::size_t sent = 0;
  while (sent < line.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; short sends loop, and
    // EINTR retries.
    ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  // close runs even when shutdown failed, and both must succeed.
  bool ok = ::shutdown(fd, SHUT_WR) == 0;
  return ::close(fd) == 0 && ok;
}

}  // namespace brevora::shell
