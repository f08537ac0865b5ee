/* See file_faults.h. */

#define _GNU_SOURCE
#include "file_faults.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

/* kSuffixMax bounds each stored suffix or folder, and kCutMax the number of listings cut at once;
   opendir registers none beyond that. */
enum { kSuffixMax = 4096, kCutMax = 64 };

/* -1 stops counting, 0 counts without failing, and N fails the Nth counted call; with write_sticky
   every later one fails too. For N = 3, calls 1 and 2 run, 3 fails, and 4 runs unless sticky. */
static long write_at = -1; /* -1: not counting */
static int write_sticky = 0;
static int write_err = 0;
static long writes = 0;

static char cut_suffix[kSuffixMax];
static int cut_on = 0;
static long cut_keep = 0;
static int cut_err = 0;
/* Each listing being cut, with how many entries other than "." and ".." it has given. */
static struct {
  DIR* dir;
  long given;
} cuts[kCutMax];

static char open_suffix[kSuffixMax];
static int open_err = 0;
static char rename_suffix[kSuffixMax];
static int rename_err = 0;
static char split_folder[kSuffixMax];

/* Keeps at most kSuffixMax - 1 characters; NULL empties it. */
static void set_suffix(char* to, const char* from) {
  snprintf(to, kSuffixMax, "%s", from ? from : "");
}

void file_faults_fail_writes(long at, int sticky, int err) {
  write_at = at;
  write_sticky = sticky;
  write_err = err;
  writes = 0;
}

long file_faults_writes(void) { return writes; }

void file_faults_cut_listings(const char* suffix, long keep, int err) {
  set_suffix(cut_suffix, suffix);
  cut_on = 1;
  cut_keep = keep;
  cut_err = err;
}

void file_faults_fail_opens(const char* suffix, int err) {
  set_suffix(open_suffix, suffix);
  open_err = err;
}

void file_faults_fail_renames(const char* suffix, int err) {
  set_suffix(rename_suffix, suffix);
  rename_err = err;
}

void file_faults_split_devices(const char* folder) { set_suffix(split_folder, folder); }

/* Turns off each fault and the split, but keeps the stored suffixes and the count in writes; a
   suffix acts only while its error is non-zero. */
void file_faults_clear(void) {
  write_at = -1;
  split_folder[0] = '\0';
  cut_on = 0;
  open_err = 0;
  rename_err = 0;
  memset(cuts, 0, sizeof cuts);
}

static int ends_with(const char* path, const char* suffix) {
  if (!path) return 0;
  size_t n = strlen(path), m = strlen(suffix);
  return n >= m && strcmp(path + n - m, suffix) == 0;
}

/* 0 when the counted call may run; otherwise errno is set. */
static int write_fails(void) {
  if (write_at < 0) return 0;
  ++writes;
  if (write_at > 0 && (writes == write_at || (write_sticky && writes > write_at))) {
    errno = write_err;
    return 1;
  }
  return 0;
}

/* The suffix failure comes first and is not counted; only an open that creates counts as a write. */
static int open_fails(const char* path, int flags) {
  if (open_err && ends_with(path, open_suffix)) {
    errno = open_err;
    return 1;
  }
  return (flags & O_CREAT) && write_fails();
}

static int below(const char* path, const char* folder) {
  size_t n = strlen(folder);
  return path && strncmp(path, folder, n) == 0 && (path[n] == '/' || path[n] == '\0');
}

/* Only the source name is matched against the suffix, and a rename that fails by suffix or split
   is not counted as a write. */
static int rename_fails(const char* from, const char* to) {
  if (rename_err && ends_with(from, rename_suffix)) {
    errno = rename_err;
    return 1;
  }
  if (split_folder[0] && below(from, split_folder) != below(to, split_folder)) {
    errno = EXDEV;
    return 1;
  }
  return write_fails();
}

/* The path that `name` names relative to the folder `dir` (or the working
   folder), for matching calls made relative to folder descriptors. */
static const char* at_path(int dir, const char* name, char* buf, size_t size) {
  /* Relative names with AT_FDCWD, and names under unreadable descriptors, pass through as given. A
     descriptor on "/t" with "a" gives "/t/a" in buf. */
  if (!name || name[0] == '/' || dir == AT_FDCWD) return name;
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", dir);
  ssize_t n = readlink(link, buf, size - 1);
  if (n <= 0) return name;
  buf[n] = '\0';
  snprintf(buf + n, size - (size_t)n, "/%s", name);
  return buf;
}

#define REAL(name) \
  static __typeof__(name)* real; \
  if (!real) *(void**)(&real) = dlsym(RTLD_NEXT, #name)

int open(const char* path, int flags, ...) {
  REAL(open);
  va_list ap;
  va_start(ap, flags);
  /* O_TMPFILE is compared whole because its bits include those of O_DIRECTORY. */
  mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(ap, mode_t) : 0;
  va_end(ap);
  if (open_fails(path, flags)) return -1;
  return real(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  REAL(openat);
  va_list ap;
  va_start(ap, flags);
  mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(ap, mode_t) : 0;
  va_end(ap);
  char buf[4096];
  /* The resolved path is used only for matching; the real call gets the original descriptor and
     name. */
  if (open_fails(at_path(dir, path, buf, sizeof buf), flags)) return -1;
  return real(dir, path, flags, mode);
}

ssize_t write(int fd, const void* buf, size_t n) {
  REAL(write);
  /* Writes to descriptors 0 to 2 are neither counted nor failed. */
  if (fd > 2 && write_fails()) return -1;
  return real(fd, buf, n);
}

int fsync(int fd) {
  REAL(fsync);
  if (write_fails()) return -1;
  return real(fd);
}

int fdatasync(int fd) {
  REAL(fdatasync);
  if (write_fails()) return -1;
  return real(fd);
}

int syncfs(int fd) {
  REAL(syncfs);
  if (write_fails()) return -1;
  return real(fd);
}

int mkdir(const char* path, mode_t mode) {
  REAL(mkdir);
  if (write_fails()) return -1;
  return real(path, mode);
}

int mkdirat(int dir, const char* path, mode_t mode) {
  REAL(mkdirat);
  if (write_fails()) return -1;
  return real(dir, path, mode);
}

int rename(const char* from, const char* to) {
  REAL(rename);
  if (rename_fails(from, to)) return -1;
  return real(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  REAL(renameat);
  char buf[4096], to_buf[4096];
  if (rename_fails(at_path(from_dir, from, buf, sizeof buf), at_path(to_dir, to, to_buf, sizeof to_buf))) return -1;
  return real(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
  REAL(renameat2);
  char buf[4096], to_buf[4096];
  if (rename_fails(at_path(from_dir, from, buf, sizeof buf), at_path(to_dir, to, to_buf, sizeof to_buf))) return -1;
  return real(from_dir, from, to_dir, to, flags);
}

int link(const char* from, const char* to) {
  REAL(link);
  if (write_fails()) return -1;
  return real(from, to);
}

int symlink(const char* target, const char* path) {
  REAL(symlink);
  if (write_fails()) return -1;
  return real(target, path);
}

DIR* opendir(const char* path) {
  REAL(opendir);
  /* A listing can fail to open by its suffix, but opening one never counts as a write. */
  if (open_fails(path, O_RDONLY)) return NULL;
  DIR* dir = real(path);
  /* Only a listing whose path ends with the cut suffix is registered, in the first free slot. */
  if (dir && cut_on && ends_with(path, cut_suffix)) {
    for (int i = 0; i < kCutMax; ++i) {
      if (!cuts[i].dir) {
        cuts[i].dir = dir;
        cuts[i].given = 0;
        break;
      }
    }
  }
  return dir;
}

int closedir(DIR* dir) {
  REAL(closedir);
  for (int i = 0; i < kCutMax; ++i) {
    /* Freeing the slot makes a later listing at the same DIR address start uncut. */
    if (cuts[i].dir == dir) cuts[i].dir = NULL;
  }
  return real(dir);
}

struct dirent* readdir(DIR* dir) {
  REAL(readdir);
  int cut = -1;
  for (int i = 0; i < kCutMax; ++i) {
    if (cuts[i].dir == dir) cut = i;
  }
  /* The real entry is read before the limit is checked; a listing that ends before its limit ends
     normally. */
  struct dirent* e = real(dir);
  if (!e || cut < 0 || strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) return e;
  /* With keep 2, two entries come through, then this call and each later one answer NULL with
     cut_err. */
  if (cuts[cut].given >= cut_keep) {
    errno = cut_err;
    return NULL;
  }
  ++cuts[cut].given;
  return e;
}
