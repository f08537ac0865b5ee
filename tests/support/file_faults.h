#pragma once

/* Faults of the file system for the failure tests (file_faults.c): compiled
   into a test executable, its definitions of the C library's file calls take
   the place of the library's for all code linked into it; each one runs the
   library's own unless a fault set below applies. Not thread-safe: set and
   clear faults while no other thread touches files. */

#ifdef __cplusplus
extern "C" {
#endif

/* Counts the calls that take space on a file system (creating a folder or a
   file, writing to a file, syncing, renaming, linking) from now on; the
   `at`-th fails with `err` without running (0: none fails), and with `sticky`
   every later one too, as on a disk that stays full. */
void file_faults_fail_writes(long at, int sticky, int err);
/* How many such calls were counted since the last file_faults_fail_writes. */
long file_faults_writes(void);

/* A folder opened by opendir() whose path ends with `suffix` ("" for every
   folder) lists its first `keep` entries other than "." and "..", then
   fails with `err`, like a disk that breaks part-way through a listing. */
void file_faults_cut_listings(const char* suffix, long keep, int err);

/* Opening a path that ends with `suffix`, for reading or writing, or as a
   folder to list (opendir), fails with `err`. */
void file_faults_fail_opens(const char* suffix, int err);

/* Renaming a path that ends with `suffix` fails with `err`. */
void file_faults_fail_renames(const char* suffix, int err);

/* A rename between a path below `folder` and one outside it fails with
   EXDEV, as if `folder` were another file system ("" ends it). Paths are
   compared as the system resolves the folder descriptors. */
void file_faults_split_devices(const char* folder);

/* Ends every fault and the counting. */
void file_faults_clear(void);

#ifdef __cplusplus
}
#endif
