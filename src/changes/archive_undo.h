#pragma once

#include <string>

#include "util/result.h"
#include "util/write_scope.h"

// Undoing what an interrupted or failed archive wrote, file by file, where the
// user has not changed it since; called on the command thread, under the
// project's lock.

namespace brevora::changes {

// Undoes the run recorded in the unfinished snapshot `snapshot`, which has
// digests (run_digests.h) and no archive folder; a snapshot without digests
// is left as it is. What the run's writes cut short left goes first (the
// temporary files of .gitignore, tasks.md and the main specs, a new
// capability's folder being built). Each file the run wrote is set back
// where it still holds the run's text (by its digest): tasks.md to the tasks
// record, a main spec to its text before the run (the copy, or for a kept
// capability the text in before_run/), a created one removed. A file that
// already holds its text before the run counts as set back. A file changed
// since keeps the user's text, and its record (copy or created-list entry)
// stays as the kept record of that capability for the next archive. The
// records of what was set back then go, with the tasks record and
// before_run/; a snapshot left with no record is removed, one with kept
// records holds "unfinished" and digests naming them alone. What is set back
// is on disk before a record goes. Fails with the texts of read_snapshot,
// the I/O error's text, or "Failed to restore spec {capability}: {error}",
// "Failed to delete created spec {capability}: {error}", "Failed to write
// tasks.md: {error}".
[[nodiscard]] Result<void> undo_interrupted_archive(const fs::WriteScope& scope, const std::string& project,
                                                    const std::string& snapshot);

// The step of recovery for archives: for each snapshot folder, one whose
// archive folder exists (the archive was done) loses what only an unfinished
// run needs (the tasks record, before_run/, the digests, then "unfinished"),
// and is removed when it held the tasks record alone; an unfinished one with
// digests and no archive folder is undone (undo_interrupted_archive). Then
// the temporary files of the tick left in archived change folders go.
// Fails with the first failure's text.
[[nodiscard]] Result<void> finish_interrupted_archives(const fs::WriteScope& scope, const std::string& project);

}  // namespace brevora::changes
