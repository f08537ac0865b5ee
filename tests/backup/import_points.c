/* See import_points.h. The executable's definitions take the place of the C
   library's for the code linked into it; each one calls the library's own.
   The names are those of staging_folder.h. */

#define _GNU_SOURCE
#include "import_points.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const char kStaging[] = ".openspec-import-";
static const char kSetAside[] = ".openspec-previous-";

static void (*watcher)(const char* point) = NULL;
static int refuse_exchange = 0;

void import_points_watch(void (*reached)(const char* point)) { watcher = reached; }

void import_points_refuse_exchange(int refuse) { refuse_exchange = refuse; }

#define REAL(name) \
  static __typeof__(name)* real; \
  if (!real) *(void**)(&real) = dlsym(RTLD_NEXT, #name)

/* The last component of `path`. */
static const char* last_part(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

static int starts_with(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

/* Whether the open descriptor `fd` names something at or below a staging folder. */
static int in_staging(int fd) {
  char link[64], target[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return 0;
  target[n] = '\0';
  char needle[sizeof kStaging + 1];
  snprintf(needle, sizeof needle, "/%s", kStaging);
  return strstr(target, needle) != NULL;
}

/* After a rename from `from` to `to` ran: whether openspec/ was set aside,
   or a staging folder took its place (renamed in, or exchanged with it). */
static void renamed(const char* from, const char* to) {
  if (!watcher) return;
  const char* a = last_part(from);
  const char* b = last_part(to);
  if (strcmp(a, "openspec") == 0 && starts_with(b, kSetAside)) {
    watcher("set aside");
  } else if ((strcmp(a, "openspec") == 0 && starts_with(b, kStaging)) ||
             (strcmp(b, "openspec") == 0 && starts_with(a, kStaging))) {
    watcher("swapped");
  }
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  REAL(renameat);
  int rc = real(from_dir, from, to_dir, to);
  if (rc == 0) renamed(from, to);
  return rc;
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
  REAL(renameat2);
  if ((flags & RENAME_EXCHANGE) && refuse_exchange) {
    errno = EINVAL;
    return -1;
  }
  int rc = real(from_dir, from, to_dir, to, flags);
  if (rc == 0) renamed(from, to);
  return rc;
}

int close(int fd) {
  REAL(close);
  struct stat st;
  int written = watcher && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && in_staging(fd);
  int rc = real(fd);
  if (written) watcher("entry written");
  return rc;
}

int syncfs(int fd) {
  REAL(syncfs);
  if (watcher && in_staging(fd)) watcher("extracted");
  return real(fd);
}
