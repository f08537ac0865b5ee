/* The calls through which the commands change the file system (creating,
   renaming and removing entries, opening a file for writing), counted once
   armed, the exclusive flock() that the project lock takes, and the open or
   close of one file at which the process stops. The
   executable's definitions take the place of the C library's for the code
   linked into it; each one then calls the library's own. */

#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "lock_points.h"

static int armed = 0;
static long stop_at = 0;
static int flock_errno = 0;
static long counted = 0;
static long before_lock = -1;
static const char* stop_suffix = NULL;
static int stop_after_close = 0;
static long open_stop_at = 0;
static long opens = 0;
static const char* watched = NULL;
static long watched_opens = 0;
static long first_folder_open = 0;
static long resolved = 0;
static int checking_lock = 0;

void lock_points_arm(long stop, int fail_with) {
  armed = 1;
  stop_at = stop;
  flock_errno = fail_with;
  counted = 0;
  before_lock = -1;
}

void lock_points_stop_at(const char* suffix, int after_close) {
  stop_suffix = suffix;
  stop_after_close = after_close;
}

long lock_points_changes(void) { return counted; }

void lock_points_stop_at_open(long stop) { open_stop_at = stop; }

void lock_points_watch(const char* folder) { watched = folder; }

long lock_points_opens(void) { return opens; }
long lock_points_resolved(void) { return resolved; }

long lock_points_watched_opens(void) { return watched_opens; }

static void count_open(void) {
  if (!armed) return;
  if (++opens == open_stop_at) raise(SIGSTOP);
}

/* Counts an open, from the one to stop at on, that reached the watched
   folder or something below it. */
static void note_opened(int fd) {
  if (!armed || !watched || fd < 0 || open_stop_at == 0 || opens < open_stop_at) return;
  int saved = errno;
  char link[64];
  char target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  errno = saved;
  if (n <= 0) return;
  target[n] = '\0';
  size_t m = strlen(watched);
  if (strncmp(target, watched, m) == 0 && (target[m] == '\0' || target[m] == '/')) ++watched_opens;
}

static int ends_with(const char* text, const char* suffix) {
  size_t n = strlen(text), m = strlen(suffix);
  return n >= m && strcmp(text + n - m, suffix) == 0;
}

/* Stops the process the first time `path` is the one to stop at. */
static void stop_at_path(const char* path) {
  if (!armed || !stop_suffix || !path || !ends_with(path, stop_suffix)) return;
  stop_suffix = NULL;
  raise(SIGSTOP);
}

long lock_points_changes_before_lock(void) { return before_lock; }

static void step(void) {
  if (!armed) return;
  if (++counted == stop_at) raise(SIGSTOP);
}

static int writes(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0; }

#define FORWARD(ret, name, params, args)                   \
  ret name params {                                        \
    static ret(*real) params;                              \
    if (!real) *(void**)(&real) = dlsym(RTLD_NEXT, #name); \
    step();                                                \
    return real args;                                      \
  }

FORWARD(int, rename, (const char* from, const char* to), (from, to))
FORWARD(int, renameat, (int from_dir, const char* from, int to_dir, const char* to), (from_dir, from, to_dir, to))
FORWARD(int, renameat2, (int from_dir, const char* from, int to_dir, const char* to, unsigned int flags),
        (from_dir, from, to_dir, to, flags))
FORWARD(int, mkdir, (const char* path, mode_t mode), (path, mode))
FORWARD(int, mkdirat, (int dir, const char* path, mode_t mode), (dir, path, mode))
FORWARD(int, unlink, (const char* path), (path))
FORWARD(int, unlinkat, (int dir, const char* path, int flags), (dir, path, flags))
FORWARD(int, rmdir, (const char* path), (path))
FORWARD(int, symlink, (const char* target, const char* path), (target, path))
FORWARD(int, symlinkat, (const char* target, int dir, const char* path), (target, dir, path))
FORWARD(int, linkat, (int from_dir, const char* from, int to_dir, const char* to, int flags),
        (from_dir, from, to_dir, to, flags))

#define FORWARD_OPEN(name, params, args, flags)                       \
  int name params {                                                   \
    static int(*real) params;                                         \
    if (!real) *(void**)(&real) = dlsym(RTLD_NEXT, #name);            \
    mode_t mode = 0;                                                  \
    if ((flags) & (O_CREAT | O_TMPFILE)) {                            \
      va_list more;                                                   \
      va_start(more, flags);                                          \
      mode = va_arg(more, mode_t);                                    \
      va_end(more);                                                   \
    }                                                                 \
    if (writes(flags)) step();                                        \
    if (!stop_after_close) stop_at_path(path);                        \
    count_open();                                                     \
    int fd = real args;                                               \
    if (armed && fd >= 0 && ((flags) & O_DIRECTORY) && !first_folder_open) \
      first_folder_open = resolved = opens;                           \
    note_opened(fd);                                                  \
    return fd;                                                        \
  }

FORWARD_OPEN(open, (const char* path, int flags, ...), (path, flags, mode), flags)
FORWARD_OPEN(open64, (const char* path, int flags, ...), (path, flags, mode), flags)
FORWARD_OPEN(openat, (int dir, const char* path, int flags, ...), (dir, path, flags, mode), flags)
FORWARD_OPEN(openat64, (int dir, const char* path, int flags, ...), (dir, path, flags, mode), flags)

/* A status read reaches its path as an open does, and counts as one. */
int stat(const char* path, struct stat* st) {
  static int (*real)(const char*, struct stat*);
  if (!real) *(void**)(&real) = dlsym(RTLD_NEXT, "stat");
  count_open();
  if (checking_lock) {
    checking_lock = 0;
    resolved = opens;
  }
  return real(path, st);
}

int lstat(const char* path, struct stat* st) {
  static int (*real)(const char*, struct stat*);
  if (!real) *(void**)(&real) = dlsym(RTLD_NEXT, "lstat");
  count_open();
  return real(path, st);
}

/* A listing opens its folder too. */
DIR* opendir(const char* path) {
  static DIR* (*real)(const char*);
  if (!real) *(void**)(&real) = dlsym(RTLD_NEXT, "opendir");
  if (!stop_after_close) stop_at_path(path);
  count_open();
  DIR* dir = real(path);
  if (dir) note_opened(dirfd(dir));
  return dir;
}

int close(int fd) {
  static int (*real)(int);
  if (!real) *(void**)(&real) = dlsym(RTLD_NEXT, "close");
  char target[4096] = "";
  if (armed && stop_suffix && stop_after_close) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    target[n > 0 ? n : 0] = '\0';
  }
  int done = real(fd);
  if (target[0]) stop_at_path(target);
  return done;
}

/* Writes hold locks on their temporary files and imports on their staging
   folders too, all of them under names that begin with a dot; only the lock
   of a folder whose name does not (the projects of these tests) counts. */
static int is_project_lock(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
  char link[64];
  char target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return 0;
  target[n] = '\0';
  const char* name = strrchr(target, '/');
  return name && name[1] != '.';
}

int flock(int fd, int operation) {
  static int (*real)(int, int);
  if (!real) *(void**)(&real) = dlsym(RTLD_NEXT, "flock");
  if (armed && flock_errno) {
    errno = flock_errno;
    return -1;
  }
  int done = real(fd, operation);
  if (armed && done == 0 && (operation & LOCK_EX) && before_lock < 0 && is_project_lock(fd)) {
    before_lock = counted;
    checking_lock = first_folder_open && opens == first_folder_open;
  }
  return done;
}
