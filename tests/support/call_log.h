#pragma once

/* The calls through which the code of a test executable changes or syncs the
   file system, recorded in order (call_log.c). Link call_log.c only into an
   executable that means to interpose these calls. */

#ifdef __cplusplus
extern "C" {
#endif

struct call_log_entry {
  const char* op;      /* "rename", "renameat2", "mkdirat", "unlinkat", "open", "fsync", "syncfs", ... */
  const char* path;    /* the path the call names (the target of a rename), folder descriptors resolved */
  const char* from;    /* the source of a rename; "" otherwise */
  unsigned long dev;   /* for fsync, fdatasync and syncfs: the device of the descriptor's file */
  int sync;            /* 1 for fsync, fdatasync, syncfs and sync, 0 for a change */
};

/* Forgets what was recorded and starts recording. */
void call_log_start(void);
/* Stops recording and answers how many calls were recorded. */
long call_log_stop(void);
/* The `i`-th recorded call, from 0; valid until the next call_log_start. */
const struct call_log_entry* call_log_at(long i);

/* From now on a change called `op` whose path starts with `prefix` fails
   with `err` without running; a NULL `op` ends that. */
void call_log_fail(const char* op, const char* prefix, int err);

/* While `refuse` is set, renameat2() asked to exchange two names fails with
   EINVAL without running, as on a file system that cannot exchange them; it
   is recorded as any call is. */
void call_log_refuse_exchange(int refuse);

/* While `folder` is set (NULL ends it), a rename between a path below
   `folder` and one outside it fails with EXDEV without running, as if
   `folder` were another file system; it is recorded as any call is. The
   paths are compared as the system resolves the folder descriptors. */
void call_log_split_devices(const char* folder);

/* While `record` is set, every open that succeeds is recorded too, as
   "opened" with the path of the file it opened (links followed). */
void call_log_record_opens(int record);

#ifdef __cplusplus
}
#endif
