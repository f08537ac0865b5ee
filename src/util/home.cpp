/*
 * Finds the user's home folder from an absolute $HOME, or else from the password-database entry of
 * the real user id, and refuses any answer that is not absolute.
 */
#include "util/home.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace brevora::home {

std::optional<std::string> password_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // When sysconf gives no positive size because the system sets none, a 16384-byte buffer is used
  // instead.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir ||
      !*found->pw_dir) {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}

std::optional<std::string> home_dir() {
  const char* env = std::getenv("HOME");
  if (env && env[0] == '/') return std::string(env);
  std::optional<std::string> home = password_home();
  if (home && home->front() == '/') return home;
  return std::nullopt;
}

}  // namespace brevora::home
