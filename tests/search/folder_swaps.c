/* See folder_swaps.h. */

#define _GNU_SOURCE
#include "folder_swaps.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

/* Size of every stored path; copy() cuts longer ones through snprintf. */
enum { kPathMax = 4096 };

static char swap_folder[kPathMax];
static char swap_moved_to[kPathMax];
static char swap_target[kPathMax];
static char swap_suffix[kPathMax];
/* The counted open that triggers the swap; zero or less stops all counting. */
static long swap_at = 0; /* 0: not counting */
static long opens = 0;
/* 0 means no swap yet, 1 means rename and symlink both worked, -1 means one of them failed. */
static int made = 0;
static char watched[kPathMax];
static long watched_opens = 0;

/* A null argument becomes "", and an empty suffix matches every path. */
static void copy(char* to, const char* from) { snprintf(to, kPathMax, "%s", from ? from : ""); }

/* Arming resets the count and the outcome but leaves the watch as it was. */
void folder_swaps_arm(const char* folder, const char* moved_to, const char* target, const char* suffix, long at) {
  copy(swap_folder, folder);
  copy(swap_moved_to, moved_to);
  copy(swap_target, target);
  copy(swap_suffix, suffix);
  swap_at = at;
  opens = 0;
  made = 0;
}

long folder_swaps_opens(void) { return opens; }

int folder_swaps_made(void) { return made; }

void folder_swaps_watch(const char* folder) {
  copy(watched, folder);
  watched_opens = 0;
}

long folder_swaps_watched_opens(void) { return watched_opens; }

/* Counts and outcome stay readable after clearing. */
void folder_swaps_clear(void) {
  swap_at = 0;
  watched[0] = '\0';
}

static int ends_with(const char* path, const char* suffix) {
  size_t n = strlen(path), m = strlen(suffix);
  return n >= m && strcmp(path + n - m, suffix) == 0;
}

/* Counts the open of `name` relative to `dir` and makes the swap when due. */
static void opening(int dir, const char* name) {
  if (swap_at <= 0 || !name) return;
  char path[2 * kPathMax];
  /* Absolute and cwd-relative names are used as given. For a folder fd, the folder's path comes
     from /proc/self/fd and the name is appended; the buffer is twice kPathMax so that this fits. */
  if (name[0] == '/' || dir == AT_FDCWD) {
    copy(path, name);
  } else {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dir);
    ssize_t n = readlink(link, path, kPathMax - 1);
    if (n < 0) return;
    path[n] = '\0';
    snprintf(path + n, sizeof path - (size_t)n, "/%s", name);
  }
  /* Only opens ending in the suffix count. With at=3, the swap happens on the third counted open,
     before the real open runs. */
  if (!ends_with(path, swap_suffix) || ++opens < swap_at) return;
  /* Cleared first so that the swap happens only once. */
  swap_at = 0;
  made = rename(swap_folder, swap_moved_to) == 0 && symlink(swap_target, swap_folder) == 0 ? 1 : -1;
}

/* Notes whether the open that gave `fd` reached a file below the watched
   folder; returns `fd`. */
static int landed(int fd) {
  if (fd < 0 || !watched[0]) return fd;
  char link[64], path[kPathMax];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n < 0) return fd;
  path[n] = '\0';
  size_t m = strlen(watched);
  /* The '/' check keeps a sibling such as other2 from counting as below other. */
  if (strncmp(path, watched, m) == 0 && path[m] == '/') ++watched_opens;
  return fd;
}

static mode_t mode_of(int flags, va_list ap) {
  /* A mode argument is passed only with O_CREAT or O_TMPFILE. O_TMPFILE includes O_DIRECTORY's
     bit, so all its bits are compared. */
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(ap, mode_t) : 0;
}

/* open() and its kin, each with its parameters, the folder its path is
   relative to, and the arguments for the library's own. */
#define FORWARD_OPEN(name, params, dir, args)              \
  int name params {                                        \
    static __typeof__(name)* real;                         \
    if (!real) *(void**)(&real) = dlsym(RTLD_NEXT, #name); \
    va_list ap;                                            \
    va_start(ap, flags);                                   \
    mode_t mode = mode_of(flags, ap);                      \
    va_end(ap);                                            \
    opening(dir, path);                                    \
    return landed(real args);                              \
  }

/* Each wrapper looks up the library's function once through RTLD_NEXT. It counts the open and
   maybe swaps before the real call, then checks where the fd landed. */
FORWARD_OPEN(open, (const char* path, int flags, ...), AT_FDCWD, (path, flags, mode))
FORWARD_OPEN(open64, (const char* path, int flags, ...), AT_FDCWD, (path, flags, mode))
FORWARD_OPEN(openat, (int dir, const char* path, int flags, ...), dir, (dir, path, flags, mode))
FORWARD_OPEN(openat64, (int dir, const char* path, int flags, ...), dir, (dir, path, flags, mode))
