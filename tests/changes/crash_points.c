/* Kill points for the interruption tests: the calls through which the
   commands change the file system, each counted once armed. The call that
   reaches the armed number kills the process with SIGKILL before it runs,
   which leaves the files exactly as a kill -9 between two system calls
   would. The executable's definitions take the place of the C library's for
   the code linked into it; each one then calls the library's own. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include "crash_points.h"

static long armed_at = -1; /* -1: not counting */
static long counted = 0;

void crash_points_arm(long at) {
  armed_at = at;
  counted = 0;
}

long crash_points_disarm(void) {
  armed_at = -1;
  return counted;
}

static void step(void) {
  if (armed_at < 0) return;
  if (++counted == armed_at) kill(getpid(), SIGKILL);
}

static char split_folder[PATH_MAX];

void crash_points_split_devices(const char* folder) {
  snprintf(split_folder, sizeof split_folder, "%s", folder ? folder : "");
}

/* Whether `name` relative to the folder `dir` lies below the split folder. */
static int below_split(int dir, const char* name) {
  char path[2 * PATH_MAX];
  if (name[0] == '/') {
    snprintf(path, sizeof path, "%s", name);
  } else {
    char link[64], folder[PATH_MAX];
    ssize_t n;
    if (dir == AT_FDCWD) {
      n = getcwd(folder, sizeof folder) ? (ssize_t)strlen(folder) : -1;
    } else {
      snprintf(link, sizeof link, "/proc/self/fd/%d", dir);
      n = readlink(link, folder, sizeof folder - 1);
    }
    if (n < 0) return 0;
    folder[n] = '\0';
    snprintf(path, sizeof path, "%s/%s", folder, name);
  }
  size_t n = strlen(split_folder);
  return strncmp(path, split_folder, n) == 0 && (path[n] == '/' || path[n] == '\0');
}

/* 0 when the rename may run; otherwise errno is EXDEV. */
static int crosses(int from_dir, const char* from, int to_dir, const char* to) {
  if (!split_folder[0] || below_split(from_dir, from) == below_split(to_dir, to)) return 0;
  errno = EXDEV;
  return 1;
}

#define FORWARD(ret, name, params, args)                        \
  ret name params {                                             \
    static ret(*real) params;                                   \
    if (!real) *(void**)(&real) = dlsym(RTLD_NEXT, #name);      \
    step();                                                     \
    return real args;                                           \
  }

int rename(const char* from, const char* to) {
  static int (*real)(const char*, const char*);
  if (!real) *(void**)(&real) = dlsym(RTLD_NEXT, "rename");
  step();
  if (crosses(AT_FDCWD, from, AT_FDCWD, to)) return -1;
  return real(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  static int (*real)(int, const char*, int, const char*);
  if (!real) *(void**)(&real) = dlsym(RTLD_NEXT, "renameat");
  step();
  if (crosses(from_dir, from, to_dir, to)) return -1;
  return real(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
  static int (*real)(int, const char*, int, const char*, unsigned int);
  if (!real) *(void**)(&real) = dlsym(RTLD_NEXT, "renameat2");
  step();
  if (crosses(from_dir, from, to_dir, to)) return -1;
  return real(from_dir, from, to_dir, to, flags);
}
FORWARD(int, mkdir, (const char* path, mode_t mode), (path, mode))
FORWARD(int, mkdirat, (int dir, const char* path, mode_t mode), (dir, path, mode))
FORWARD(int, unlink, (const char* path), (path))
FORWARD(int, unlinkat, (int dir, const char* path, int flags), (dir, path, flags))
FORWARD(int, rmdir, (const char* path), (path))
FORWARD(int, fsync, (int fd), (fd))
FORWARD(int, fdatasync, (int fd), (fd))
FORWARD(int, syncfs, (int fd), (fd))
