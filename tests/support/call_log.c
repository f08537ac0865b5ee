/* Records the calls through which the code linked into a test executable
   changes the file system or syncs it, with the paths they name, and makes
   chosen ones fail. The executable's definitions take the place of the C
   library's for that code; each one then calls the library's own. Nothing
   here calls one of the functions it replaces. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "call_log.h"

/* The lock guards the recorded entries and the failure and split settings that the replaced calls
   read. */
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
/* While this is 0, note still decides failures but frees the paths instead of keeping them. */
static int recording = 0;
/* A grown array with count used slots out of capacity; each entry owns its path and from strings,
   while op points at a string literal. */
static struct call_log_entry* entries = NULL;
static long count = 0;
static long capacity = 0;

/* Set by call_log_fail: a change fails only when its op equals fail_op and its path starts with
   fail_prefix, so both must be set. */
static char* fail_op = NULL;
static char* fail_prefix = NULL;
static int fail_err = 0;
static int refuse_exchange = 0;

/* Frees the strings of the old entries but keeps the array and its capacity for the next
   recording; pointers answered by call_log_at end here. */
void call_log_start(void) {
  pthread_mutex_lock(&lock);
  for (long i = 0; i < count; ++i) {
    free((void*)entries[i].path);
    free((void*)entries[i].from);
  }
  count = 0;
  recording = 1;
  pthread_mutex_unlock(&lock);
}

long call_log_stop(void) {
  pthread_mutex_lock(&lock);
  recording = 0;
  long n = count;
  pthread_mutex_unlock(&lock);
  return n;
}

/* Answers NULL for any index outside 0 to count - 1. */
const struct call_log_entry* call_log_at(long i) { return i >= 0 && i < count ? &entries[i] : NULL; }

void call_log_fail(const char* op, const char* prefix, int err) {
  pthread_mutex_lock(&lock);
  free(fail_op);
  free(fail_prefix);
  /* Both strings are copied, so the caller's may go away; a NULL op clears the prefix too. */
  fail_op = op ? strdup(op) : NULL;
  fail_prefix = op && prefix ? strdup(prefix) : NULL;
  fail_err = err;
  pthread_mutex_unlock(&lock);
}

void call_log_refuse_exchange(int refuse) { refuse_exchange = refuse; }

/* The copy set by call_log_split_devices, read by crosses under the lock. */
static char* split_folder = NULL;
static int record_opens = 0;

void call_log_split_devices(const char* folder) {
  pthread_mutex_lock(&lock);
  free(split_folder);
  split_folder = folder ? strdup(folder) : NULL;
  pthread_mutex_unlock(&lock);
}

void call_log_record_opens(int record) { record_opens = record; }

/* True when path is folder itself or lies below it by whole components: with folder "/t/x", both
   "/t/x" and "/t/x/a" match, while "/t/xy" does not. */
static int below(const char* path, const char* folder) {
  size_t n = strlen(folder);
  return strncmp(path, folder, n) == 0 && (path[n] == '/' || path[n] == '\0');
}

/* Whether a rename from `from` to `to` crosses the split. */
static int crosses(const char* from, const char* to) {
  pthread_mutex_lock(&lock);
  /* A crossing has one name inside and one outside: with split "/t/x", "/t/x/f" to "/t/g" gives 1
     != 0, while two names outside give 0 == 0. */
  int cross = split_folder && below(from, split_folder) != below(to, split_folder);
  pthread_mutex_unlock(&lock);
  return cross;
}

/* The path of an open descriptor, or of `name` below the folder `dir`. */
static char* fd_path(int fd) {
  /* readlink does not end its result with a NUL, so one is added; an unreadable descriptor is
     recorded as "?". */
  char link[64], target[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n < 0) return strdup("?");
  target[n] = '\0';
  return strdup(target);
}

/* Answers a heap string the caller frees: an absolute name as given, a relative one joined to the
   working folder or the descriptor's folder without resolving "." or "..". A descriptor on "/t"
   with "a/b" gives "/t/a/b"; a NULL name gives "". */
static char* at_path(int dir, const char* name) {
  if (!name) return strdup("");
  if (name[0] == '/') return strdup(name);
  char* folder;
  if (dir == AT_FDCWD) {
    char cwd[PATH_MAX];
    folder = strdup(getcwd(cwd, sizeof cwd) ? cwd : "?");
  } else {
    folder = fd_path(dir);
  }
  size_t size = strlen(folder) + strlen(name) + 2;
  char* out = malloc(size);
  snprintf(out, size, "%s/%s", folder, name);
  free(folder);
  return out;
}

/* Records one call (taking `path` and `from`) and answers whether it must
   fail instead of running. */
static int note(const char* op, char* path, char* from, unsigned long dev, int sync) {
  pthread_mutex_lock(&lock);
  /* Decided whether or not recording is on, so a chosen failure also hits calls made outside start
     and stop. */
  int fail = fail_op && strcmp(fail_op, op) == 0 && fail_prefix && strncmp(path, fail_prefix, strlen(fail_prefix)) == 0;
  if (recording) {
    if (count == capacity) {
      /* Starts at 1024 entries and doubles when full. */
      capacity = capacity ? capacity * 2 : 1024;
      entries = realloc(entries, (size_t)capacity * sizeof *entries);
    }
    /* A missing source becomes "", so every kept string is heap memory that call_log_start frees. */
    entries[count++] = (struct call_log_entry){op, path, from ? from : strdup(""), dev, sync};
  } else {
    free(path);
    free(from);
  }
  pthread_mutex_unlock(&lock);
  return fail;
}

static unsigned long fd_dev(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? (unsigned long)st.st_dev : 0;
}

/* Looks up the next definition of the name after this executable's once per function and keeps it
   in a static; the cast through void** stores dlsym's object pointer in a function pointer. */
#define REAL(name) \
  static __typeof__(name)* real; \
  if (!real) *(void**)(&real) = dlsym(RTLD_NEXT, #name)

/* Records the call, with note taking both strings, and when it was chosen to fail returns -1 with
   the chosen errno before the real call runs. */
#define FAILED(name, path, from)                   \
  if (note(#name, (path), (from), 0, 0)) {         \
    errno = fail_err;                              \
    return -1;                                     \
  }

/* Takes freshly built copies of both paths because note kept the first ones; it frees them itself
   and fails with EXDEV when the rename crosses the split. */
#define CROSSING(to_path, from_path)      \
  {                                        \
    char* t = (to_path);                   \
    char* f = (from_path);                 \
    int cross = crosses(f, t);             \
    free(t);                               \
    free(f);                               \
    if (cross) {                           \
      errno = EXDEV;                       \
      return -1;                           \
    }                                      \
  }

int rename(const char* from, const char* to) {
  REAL(rename);
  /* Recording comes before the crossing and exchange checks, so renames refused by those checks
     still appear in the log. */
  FAILED(rename, at_path(AT_FDCWD, to), at_path(AT_FDCWD, from));
  CROSSING(at_path(AT_FDCWD, to), at_path(AT_FDCWD, from));
  return real(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  REAL(renameat);
  FAILED(renameat, at_path(to_dir, to), at_path(from_dir, from));
  CROSSING(at_path(to_dir, to), at_path(from_dir, from));
  return real(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
  REAL(renameat2);
  FAILED(renameat2, at_path(to_dir, to), at_path(from_dir, from));
  CROSSING(at_path(to_dir, to), at_path(from_dir, from));
  /* Only an exchange is refused; other flags go on to the real call. */
  if ((flags & RENAME_EXCHANGE) && refuse_exchange) {
    errno = EINVAL;
    return -1;
  }
  return real(from_dir, from, to_dir, to, flags);
}

int mkdir(const char* path, mode_t mode) {
  REAL(mkdir);
  FAILED(mkdir, at_path(AT_FDCWD, path), NULL);
  return real(path, mode);
}

int mkdirat(int dir, const char* path, mode_t mode) {
  REAL(mkdirat);
  FAILED(mkdirat, at_path(dir, path), NULL);
  return real(dir, path, mode);
}

int unlink(const char* path) {
  REAL(unlink);
  FAILED(unlink, at_path(AT_FDCWD, path), NULL);
  return real(path);
}

int unlinkat(int dir, const char* path, int flags) {
  REAL(unlinkat);
  FAILED(unlinkat, at_path(dir, path), NULL);
  return real(dir, path, flags);
}

int rmdir(const char* path) {
  REAL(rmdir);
  FAILED(rmdir, at_path(AT_FDCWD, path), NULL);
  return real(path);
}

int fchmod(int fd, mode_t mode) {
  REAL(fchmod);
  FAILED(fchmod, fd_path(fd), NULL);
  return real(fd, mode);
}

/* An open counts as a change when it may create or write. */
static int writes(int flags) { return (flags & (O_CREAT | O_TRUNC | O_WRONLY | O_RDWR)) != 0; }

/* The mode argument exists only when the flags create a file, so it is read from the variable
   arguments only then; otherwise 0 is passed on. */
#define OPEN_MODE(flags, mode)                          \
  mode_t mode = 0;                                      \
  if ((flags) & (O_CREAT | __O_TMPFILE)) {              \
    va_list args;                                       \
    va_start(args, flags);                              \
    mode = va_arg(args, mode_t);                        \
    va_end(args);                                       \
  }

/* Records the file that an open gave, when opens are recorded. */
static int opened(int fd) {
  /* Uses the op "opened" and discards note's answer, so an open that already succeeded is never
     turned into a failure. */
  if (fd >= 0 && record_opens) (void)note("opened", fd_path(fd), NULL, 0, 0);
  return fd;
}

int open(const char* path, int flags, ...) {
  REAL(open);
  OPEN_MODE(flags, mode);
  /* All four open variants record as "open", so one call_log_fail("open", ...) covers each; an
     open that cannot create or write is not recorded here. */
  if (writes(flags)) FAILED(open, at_path(AT_FDCWD, path), NULL);
  return opened(real(path, flags, mode));
}

int open64(const char* path, int flags, ...) {
  REAL(open64);
  OPEN_MODE(flags, mode);
  if (writes(flags)) FAILED(open, at_path(AT_FDCWD, path), NULL);
  return opened(real(path, flags, mode));
}

int openat(int dir, const char* path, int flags, ...) {
  REAL(openat);
  OPEN_MODE(flags, mode);
  if (writes(flags)) FAILED(open, at_path(dir, path), NULL);
  return opened(real(dir, path, flags, mode));
}

int openat64(int dir, const char* path, int flags, ...) {
  REAL(openat64);
  OPEN_MODE(flags, mode);
  if (writes(flags)) FAILED(open, at_path(dir, path), NULL);
  return opened(real(dir, path, flags, mode));
}

/* Syncs are recorded with the descriptor's device and sync set, and never fail, since note's
   answer is ignored. */
#define SYNC(name)                                       \
  int name(int fd) {                                     \
    REAL(name);                                          \
    (void)note(#name, fd_path(fd), NULL, fd_dev(fd), 1); \
    return real(fd);                                     \
  }

SYNC(fsync)
SYNC(fdatasync)
SYNC(syncfs)

void sync(void) {
  /* sync has no descriptor, so it is recorded on "/" with device 0; check_point takes any "sync"
     as covering every device. */
  REAL(sync);
  (void)note("sync", strdup("/"), NULL, 0, 1);
  real();
}
