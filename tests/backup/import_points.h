#pragma once

/* The points an import passes, seen through the C library calls of the code
   linked into a test executable (import_points.c), and a file system that
   cannot exchange two names. Not thread-safe: set them while no import runs. */

#ifdef __cplusplus
extern "C" {
#endif

/* From now on `reached` is called with "entry written" once a regular file
   below a staging folder (".openspec-import-...") is closed, "extracted" as
   a staging folder's file system is about to be synced, "set aside" once
   openspec/ took a set-aside name (".openspec-previous-..."), and "swapped"
   once a staging folder took openspec/'s place; NULL ends that. */
void import_points_watch(void (*reached)(const char* point));

/* While `refuse` is set, renameat2() asked to exchange two names fails with
   EINVAL without running, as on a file system that cannot exchange them. */
void import_points_refuse_exchange(int refuse);

#ifdef __cplusplus
}
#endif
