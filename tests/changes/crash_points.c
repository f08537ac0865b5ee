/* Kill points for the interruption tests: the calls through which the
   commands change the file system, each counted once armed. The call that
   reaches the armed number kills the process with SIGKILL before it runs,
   which leaves the files exactly as a kill -9 between two system calls
   would. The executable's definitions take the place of the C library's for
   the code linked into it; each one then calls the library's own. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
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

#define FORWARD(ret, name, params, args)                        \
  ret name params {                                             \
    static ret(*real) params;                                   \
    if (!real) *(void**)(&real) = dlsym(RTLD_NEXT, #name);      \
    step();                                                     \
    return real args;                                           \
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
FORWARD(int, fsync, (int fd), (fd))
FORWARD(int, fdatasync, (int fd), (fd))
