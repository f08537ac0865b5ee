// Every test runs with a controlled environment: its own HOME, UTC, a fixed
// umask, the C.UTF-8 locale and no display, whatever the machine's own
// settings are.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::signal(SIGPIPE, SIG_IGN);
  const char* tmp = std::getenv("TMPDIR");
  const std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/brevora-home-XXXXXX";
  std::string home = pattern;
  // Without a HOME of its own a test would write into the user's.
  if (!::mkdtemp(home.data())) {
    std::fprintf(stderr, "cannot make the tests' HOME folder %s: %s\n", pattern.c_str(), std::strerror(errno));
    return 1;
  }
  ::setenv("HOME", home.c_str(), 1);
  // Every instance a test starts listens on its own socket, not the user's.
  ::setenv("BREVORA_IPC_SOCKET", (home + "/ipc.sock").c_str(), 1);
  // No display: a program a test starts serves as the application, as on a
  // server; the rows that need a display run under Xvfb (scripts/test.d).
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
  ::setenv("TZ", "UTC", 1);
  ::setenv("LC_ALL", "C.UTF-8", 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  ::setenv("GIT_AUTHOR_NAME", "Test", 1);
  ::setenv("GIT_AUTHOR_EMAIL", "test@example.com", 1);
  ::setenv("GIT_COMMITTER_NAME", "Test", 1);
  ::setenv("GIT_COMMITTER_EMAIL", "test@example.com", 1);
  ::tzset();
  ::umask(022);
  int rc = RUN_ALL_TESTS();
  std::string cleanup = "rm -rf '" + home + "'";
  if (std::system(cleanup.c_str()) != 0) {
  }
  return rc;
}
