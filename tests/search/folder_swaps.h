#pragma once

/* A folder swapped for a link at a chosen open (folder_swaps.c): compiled
   into a test executable, its definitions of the C library's open calls take
   the place of the library's for all code linked into it, SQLite's included;
   each one runs the library's own once the swap, if due, is made, and
   notes where the open landed. Not
   thread-safe: arm and clear while no other thread opens files. */

#ifdef __cplusplus
extern "C" {
#endif

/* At the `at`-th open from now on of a path that ends with `suffix` (a path
   relative to a folder descriptor counts as that folder's path joined with
   it), and before that open runs: renames `folder` to `moved_to` and makes
   `folder` a link to `target`. Then the counting ends. */
void folder_swaps_arm(const char* folder, const char* moved_to, const char* target, const char* suffix, long at);

/* Counts from now on the opens that reach a file below `folder`, a real
   path (NULL: none), whatever path they were given. */
void folder_swaps_watch(const char* folder);
/* How many such opens there were. */
long folder_swaps_watched_opens(void);

/* The opens the armed swap has counted, up to the one it was made at. */
long folder_swaps_opens(void);

/* 1 when the armed swap was made, 0 otherwise (-1: it failed). */
int folder_swaps_made(void);

/* Ends the counting of both. */
void folder_swaps_clear(void);

#ifdef __cplusplus
}
#endif
