#pragma once

/* Watching the calls through which a command changes the file system, and
   the project lock it takes, in the calling process (lock_points.c). */

#ifdef __cplusplus
extern "C" {
#endif

/* Starts counting. From the `stop_at`-th change on (0: never) the process
   stops itself (SIGSTOP) once, just before that change runs. A non-zero
   `flock_errno` makes every flock() fail with that error. */
void lock_points_arm(long stop_at, int flock_errno);
/* Once armed, the process stops itself (SIGSTOP) once, just before the
   first open of a path that ends with `suffix`, or, with `after_close`, just
   after the first close of a descriptor of a file whose path ends with it;
   a NULL `suffix` stops nowhere. */
void lock_points_stop_at(const char* suffix, int after_close);
/* Once armed, the process stops itself (SIGSTOP) once, just before its
   `stop_at`-th open of any kind (0: never); a status read counts as an open. */
void lock_points_stop_at_open(long stop_at);
/* Once armed, every open from the one to stop at on that gives a descriptor
   of `folder` (a real path) or of anything below it is counted. */
void lock_points_watch(const char* folder);
/* The opens since lock_points_arm(), and those that reached the watched folder. */
long lock_points_opens(void);
long lock_points_watched_opens(void);
/* The number of the open by which the command had resolved its project, or
   0 when it opened no folder: its first open of a folder as a folder, or,
   where it locked that folder at once, the status read after the lock that
   checks the path still names it. */
long lock_points_resolved(void);
/* The changes counted since lock_points_arm(). */
long lock_points_changes(void);
/* The changes counted before the first exclusive flock() that succeeded, or
   -1 when none did. */
long lock_points_changes_before_lock(void);

#ifdef __cplusplus
}
#endif
