#pragma once

/* Counting the file-system changes of the calling process (crash_points.c). */

#ifdef __cplusplus
extern "C" {
#endif

/* Starts counting; the `at`-th change kills the process (0: none does). */
void crash_points_arm(long at);
/* Stops counting and returns how many changes were counted. */
long crash_points_disarm(void);

#ifdef __cplusplus
}
#endif
