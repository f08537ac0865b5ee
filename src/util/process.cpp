/*
 * Starts a child with posix_spawn, finding argv[0] through the PATH of the child's own
 * environment, and captures its output. run builds that environment, resolves the program, creates
 * two close-on-exec pipes and spawns the child into a new process group with standard input on
 * /dev/null. It then polls the pipes, a pidfd, the cancel descriptor and the deadline until the
 * child ends or is killed. Last, it reaps the child and drains the pipes without blocking, so a
 * grandchild holding them cannot stall the call.
 */
#include "util/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/fs.h"

extern char** environ;

namespace brevora::process {

namespace {

// True only for a regular file this process may execute; a folder with its execute bit set fails
// S_ISREG.
bool is_executable_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The child's environment: ours with the overrides applied.
std::vector<std::string> child_environment(const Options& options) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    // An entry without '=' makes find return npos, so the whole entry becomes the key.
    std::string key = entry.substr(0, entry.find('='));
    // Any key named in options.env drops the inherited entry, whether the override sets or removes
    // it.
    if (options.env.count(key)) continue;
    env.push_back(std::move(entry));
  }
  for (const auto& [key, value] : options.env) {
    // A nullopt value adds nothing back, so {"LANG": nullopt} removes LANG from the copy.
    if (value) env.push_back(key + "=" + *value);
  }
  return env;
}

std::string path_value(const std::vector<std::string>& env) {
  for (const std::string& entry : env) {
    if (entry.rfind("PATH=", 0) == 0) return entry.substr(5);
  }
  return "/usr/local/bin:/usr/bin:/bin";
}

// Reads from `fd` into `sink`: one read when `once`, else until it would
// block. Closes `fd` (and sets it to -1) at end of file or on an error.
void read_available(int& fd, std::string& sink, bool once) {
  char buf[65536];
  while (fd >= 0) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      sink.append(buf, static_cast<std::size_t>(n));
      // One read per wakeup sends the poll loop back to check the child and the deadline.
      if (once) return;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    ::close(fd);  // end of file or error
    fd = -1;
    return;
  }
}

void set_nonblocking(int fd) {
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

std::optional<std::string> find_program(const std::string& name, const std::string& path_list) {
  if (name.find('/') != std::string::npos) {
    if (is_executable_file(name)) return name;
    return std::nullopt;
  }
  std::size_t start = 0;
  // Using <= lets an empty last element, left by a trailing ':', be tried too.
  while (start <= path_list.size()) {
    std::size_t colon = path_list.find(':', start);
    std::size_t length = colon == std::string::npos ? std::string::npos : colon - start;
    std::string_view dir = std::string_view(path_list).substr(start, length);
    // An empty element means the current folder: "/bin::/usr/bin" tries /bin, then ".", then
    // /usr/bin.
    std::string candidate = fs::join(dir.empty() ? "." : dir, name);
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return std::nullopt;
}

Result<Output> run(const std::vector<std::string>& argv, const Options& options) {
  if (argv.empty()) return Err(fs::os_error(EINVAL));
  // The child would see each of these cut at its first NUL.
  for (const std::string& arg : argv) {
    if (Result<void> ok = fs::check_path(arg); !ok) return Err(ok.error());
  }
  if (Result<void> ok = fs::check_path(options.cwd); !ok) return Err(ok.error());
  std::vector<std::string> env = child_environment(options);
  std::optional<std::string> program = find_program(argv[0], path_value(env));
  if (!program) {
    // A named path that exists but is not an executable regular file reports EACCES; anything else
    // not found is ENOENT.
    if (argv[0].find('/') != std::string::npos && ::access(argv[0].c_str(), F_OK) == 0) {
      return Err(fs::os_error(EACCES));
    }
    return Err(fs::os_error(ENOENT));
  }

  int out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps these ends out of children that other threads spawn meanwhile.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return Err(fs::last_os_error());
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    Error e = fs::last_os_error();
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return Err(e);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // dup2 gives the child copies on 1 and 2 without close-on-exec, while closefrom below removes
  // the originals.
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  // The child enters its folder while it still has our descriptors, so a
  // folder named through one of them (/proc/self/fd/N) is reached too.
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  // Nothing of ours reaches the child, whatever a library forgot to mark.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t default_signals;
  sigemptyset(&default_signals);
  // SIGPIPE returns to its default and the mask is cleared, since an ignored signal and a blocked
  // mask would otherwise pass through exec.
  sigaddset(&default_signals, SIGPIPE);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  posix_spawnattr_setsigdefault(&attr, &default_signals);
  posix_spawnattr_setsigmask(&attr, &no_signals);
  // Group 0 makes the child lead a new group whose id equals pid, which kill(-pid) reaches.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> cargv;
  for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  std::vector<char*> cenv;
  for (const std::string& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);

  pid_t pid = -1;
  int spawn_err = ::posix_spawn(&pid, program->c_str(), &actions, &attr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (spawn_err != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return Err(fs::os_error(spawn_err));
  }

  // The parent's write ends are closed, so end of file arrives only once no descendant holds them.
  int out_fd = out_pipe[0];
  int err_fd = err_pipe[0];
  // Without pidfd support this is -1, and the loop falls back to checking waitpid every 20 ms.
  int pid_fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  Output result;
  auto deadline = options.time_limit
                      ? std::optional(std::chrono::steady_clock::now() + *options.time_limit)
                      : std::nullopt;
  bool child_done = false;

  while (!child_done) {
    pollfd fds[4];
    int n = 0;
    int out_i = -1, err_i = -1, pid_i = -1, cancel_i = -1;
    if (out_fd >= 0) { out_i = n; fds[n++] = {out_fd, POLLIN, 0}; }
    if (err_fd >= 0) { err_i = n; fds[n++] = {err_fd, POLLIN, 0}; }
    if (pid_fd >= 0) { pid_i = n; fds[n++] = {pid_fd, POLLIN, 0}; }
    if (options.cancel_fd >= 0) { cancel_i = n; fds[n++] = {options.cancel_fd, POLLIN, 0}; }
    int timeout_ms = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      timeout_ms = left.count() < 0 ? 0 : static_cast<int>(left.count());
    }
    if (pid_fd < 0) timeout_ms = timeout_ms < 0 ? 20 : std::min(timeout_ms, 20);
    int ready = ::poll(fds, static_cast<nfds_t>(n), timeout_ms);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) {
      // revents also carries POLLHUP, so a closed pipe reaches read_available, which sees end of
      // file and closes it.
      if (out_i >= 0 && fds[out_i].revents) read_available(out_fd, result.out, true);
      if (err_i >= 0 && fds[err_i].revents) read_available(err_fd, result.err, true);
      if (pid_i >= 0 && fds[pid_i].revents) child_done = true;
      // Skipped once waitpid has reaped the child and set pid to -1.
      if (!child_done && cancel_i >= 0 && fds[cancel_i].revents && pid > 0) {
        ::kill(-pid, SIGKILL);
        result.cancelled = true;
        child_done = true;
      }
    }
    if (pid_fd < 0) {
      int status;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        child_done = true;
        if (WIFEXITED(status)) {
          result.exited = true;
          result.exit_code = WEXITSTATUS(status);
        } else {
          result.signal = WTERMSIG(status);
        }
        // -1 tells the code after the loop that the child is already reaped.
        pid = -1;
      }
    }
    // Checked on every pass too, since output can wake poll before the deadline.
    if (!child_done && deadline && std::chrono::steady_clock::now() >= *deadline) {
      ::kill(-pid, SIGKILL);
      result.timed_out = true;
      child_done = true;
    }
  }

  // This wait is short: the child has exited or was just sent SIGKILL.
  if (pid > 0) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
      result.exited = true;
      result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      result.signal = WTERMSIG(status);
    }
  }
  if (pid_fd >= 0) ::close(pid_fd);
  // Reads no longer block, so a grandchild still holding a pipe cannot keep run waiting.
  set_nonblocking(out_fd);
  set_nonblocking(err_fd);
  while (out_fd >= 0 || err_fd >= 0) {
    int before_out = out_fd, before_err = err_fd;
    std::size_t sizes = result.out.size() + result.err.size();
    read_available(out_fd, result.out, false);
    read_available(err_fd, result.err, false);
    // Stops once a pass neither reads bytes nor closes a descriptor, meaning every open pipe is
    // empty for now.
    if (out_fd == before_out && err_fd == before_err && sizes == result.out.size() + result.err.size()) break;
  }
  // Any descriptor still open belongs to a pipe a grandchild holds; its later output is dropped.
  if (out_fd >= 0) ::close(out_fd);
  if (err_fd >= 0) ::close(err_fd);
  return result;
}

}  // namespace brevora::process
