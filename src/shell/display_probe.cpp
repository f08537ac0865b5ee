/*
 * Checks whether a desktop display is reachable by connecting to its Unix-domain socket: Wayland
 * is tried first, then X. The probe connects and then closes at once, so nothing is sent to the
 * server. Only the environment and socket connections are used.
 */
#include "shell/display_probe.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace brevora::shell {

namespace {

// Connects to a Unix-domain stream socket at `path`; a leading NUL names an
// abstract one.
bool accepts(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // A socket file's length counts its terminating NUL, but an abstract name counts only its own
  // bytes. For example, "/tmp/.X11-unix/X0" is 17 bytes, so len is the offset plus 18.
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (path[0] == '\0' ? 0 : 1));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0;
  ::close(fd);
  return ok;
}

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool wayland_reachable() {
  std::string name = env("WAYLAND_DISPLAY");
  if (name.empty()) return false;
  if (name[0] == '/') return accepts(name);
  std::string runtime = env("XDG_RUNTIME_DIR");
  return !runtime.empty() && accepts(runtime + "/" + name);
}

bool x_reachable() {
  std::string display = env("DISPLAY");
  std::size_t colon = display.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = display.substr(0, colon);
  // A host other than "" or "unix" is remote, so it is taken on trust without connecting.
  if (!host.empty() && host != "unix") return true;
  // This takes the display number up to the first '.' after the colon, so ":1.0" gives "1". With
  // no '.', npos makes substr take the rest.
  std::string number = display.substr(colon + 1, display.find('.', colon) - colon - 1);
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return false;
  std::string socket = "/tmp/.X11-unix/X" + number;
  return accepts(std::string(1, '\0') + socket) || accepts(socket);
}

}  // namespace

bool display_reachable() { return wayland_reachable() || x_reachable(); }

}  // namespace brevora::shell
