/*
 * Records how this process was launched and later execs that program in its place. this_launch
 * resolves the executable from /proc/self/exe at start-up. restart_process turns the saved
 * arguments into a null-terminated argv, flags inherited descriptors close-on-exec and calls
 * execv. restart_into binds that call for the restart service.
 */
#include "shell/updater/restart.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "util/fs.h"

namespace brevora::updater {

namespace {

// Marks every descriptor above 2 close-on-exec, so the new program inherits
// none of them while this process keeps working should the exec fail.
void close_descriptors_on_exec() {
  // One close_range call flags descriptors 3 through the highest; the /proc/self/fd scan runs only
  // when that call fails.
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return;
  int own = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    // Skips ".", "..", the standard streams and the directory's own descriptor.
    if (*end != '\0' || fd <= 2 || fd == own) continue;
    int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(dir);
}

}  // namespace

Launch this_launch(int argc, char** argv) {
  Launch launch;
  char buf[PATH_MAX];
  // readlink writes no terminator, so n sets the string's length; when it fails, argv[0] is used
  // instead.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) {
    launch.executable.assign(buf, static_cast<size_t>(n));
  } else if (argc > 0) {
    launch.executable = argv[0];
  }
  for (int i = 0; i < argc; ++i) launch.arguments.emplace_back(argv[i]);
  return launch;
}

Result<void> restart_process(const Launch& launch) {
  std::vector<char*> argv;
  for (const std::string& arg : launch.arguments) argv.push_back(const_cast<char*>(arg.c_str()));
  if (argv.empty()) argv.push_back(const_cast<char*>(launch.executable.c_str()));
  argv.push_back(nullptr);
  close_descriptors_on_exec();
  ::execv(launch.executable.c_str(), argv.data());
  return Err(fs::last_os_error());
}

std::function<Result<void>()> restart_into(Launch launch) {
  return [launch = std::move(launch)] { return restart_process(launch); };
}

}  // namespace brevora::updater
