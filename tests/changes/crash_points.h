#pragma once

/* Counting the file-system changes of the calling process (crash_points.c). */

#ifdef __cplusplus
extern "C" {
#endif

/* Starts counting; the `at`-th change kills the process (0: none does). */
void crash_points_arm(long at);
/* Stops counting and returns how many changes were counted. */
long crash_points_disarm(void);

/* While `folder` is set (NULL ends it), a rename between a path below
   `folder` and one outside it fails with EXDEV without running, as if
   `folder` were another file system; it still counts as a change. Paths are
   compared as the system resolves the folder descriptors. */
void crash_points_split_devices(const char* folder);

#ifdef __cplusplus
}
#endif
