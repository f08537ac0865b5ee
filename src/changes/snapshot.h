#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "changes/run_digests.h"
#include "changes/specs_apply.h"
#include "util/result.h"
#include "util/write_scope.h"

// The undo snapshot of an archive; called on the command thread, under the project's lock.
//
// It lies at `<project>/.brevora/snapshots/<archive-name>` and holds
// `specs/<capability>/spec.md`, a copy of each main spec that the archive
// updated, as it was before; `created_specs.json`, the compact JSON array of
// the capabilities whose main spec the archive created; and, while the run
// is unfinished, `tasks.md` (the change's tasks.md before the tick),
// `digests.json` and `before_run/` (run_digests.h).
//
// An archive writes "digests.json" and the empty file "unfinished" into its
// snapshot, then, before it writes a text (the ticked tasks.md, a main
// spec), the record of what was there (the tasks record, a copy, a
// created-list entry) and the digest of the text, all on disk first. Once
// the change is in the archive it removes the tasks record, the digests and
// "unfinished", so a complete snapshot holds the copies and the created
// list alone. A snapshot that holds "unfinished" while no archive folder of
// its name exists comes from an interrupted run: recovery (archive_undo.h)
// sets back each file that still holds the run's text and keeps the user's
// texts, with their records, for the next archive of the change, which
// merges into the main specs as they stand. A snapshot written before
// digests were recorded has no "digests.json": the next archive of the
// change undoes it (its specs and tasks.md set back to its records) and
// starts afresh. A snapshot without the marker is complete; one without its
// archive folder is no longer needed and recovery.h removes it. An undo
// removes the snapshot last, the marker after the records.

namespace brevora::changes {

inline constexpr const char* kUnfinishedMarker = "unfinished";

struct Snapshot {
  std::string path;                  // the snapshot folder; empty when there is none
  bool unfinished = false;           // left by a run that did not reach its move
  std::vector<std::string> created;  // the names of its created list, as written
  std::optional<RunDigests> digests;  // none in a snapshot written before digests were recorded
};

// The snapshot folder at `path` as it stands, its created list and digests
// read strictly (the texts of restore_specs and read_digests); none when
// nothing is there.
[[nodiscard]] Result<Snapshot> read_snapshot(const std::string& path);

// `<snapshot>/tasks.md`: the record of tasks.md before the tick.
std::string tasks_record_path(const std::string& snapshot);

// True when `capability` is one of the names of the created list `created`.
bool lists_created(const std::vector<std::string>& created, std::string_view capability);

// The unfinished snapshot of `change_id`, whatever its date (the latest when
// there are several), or none. Its records are read strictly before anything
// relies on them: a created list that cannot be read or parsed, or a specs
// folder that cannot be listed whole, fails with the texts of restore_specs.
[[nodiscard]] Result<Snapshot> find_unfinished(const std::string& project, const std::string& change_id);

// Where the merge of a capability starts.
struct MergeBase {
  bool exists = false;  // the main spec counts as existing before the archive
  std::string from;     // the file holding the text to merge into; empty: the empty text
};

// For an unfinished snapshot without digests, whose run the next archive
// undoes first, the empty text for a capability that it lists as created
// and its copy for one that it saved; otherwise the main spec as it stands.
MergeBase merge_base(const Snapshot& snapshot, const SpecUpdate& update);

// `<snapshot>/specs/<capability>`, the capability named by the main spec's folder.
std::string copy_folder(const std::string& snapshot, const SpecUpdate& update);

// Restores the main specs that a snapshot records, except for the
// capabilities in `keep`: removes the main specs that its created list names,
// then copies its saved specs back over the main specs. Every name of the
// list and every entry of its specs folder is checked before anything is
// removed. Fails with "Failed to read created_specs.json: {error}",
// "Failed to parse created_specs.json: {error}", "Failed to delete created
// spec {capability}: {error}", "Failed to restore spec {capability}: {error}"
// or an I/O error's text; what was restored before a failure stays
// restored. On success, everything restored is on disk.
[[nodiscard]] Result<void> restore_specs(const fs::WriteScope& scope, const std::string& project,
                                         const std::string& snapshot, const std::vector<SpecUpdate>& keep = {});

// Reads what restore_specs() would read of `snapshot` before it changes
// anything: its created list, checked, and its specs folder, listed whole.
// Fails with the texts of restore_specs.
[[nodiscard]] Result<void> check_records(const std::string& snapshot);

// Writes `created` as the snapshot's created list when it differs from what
// `on_disk` says is there; an empty list removes the file.
[[nodiscard]] Result<void> write_created_list(const fs::WriteScope& scope, const std::string& snapshot,
                                              const std::vector<std::string>& created,
                                              const std::vector<std::string>& on_disk);

// Writes "unfinished" into the snapshot unless it is there. mark_finished()
// removes it; if that fails, the snapshot still counts as complete once its
// archive folder exists.
[[nodiscard]] Result<void> mark_unfinished(const fs::WriteScope& scope, const std::string& snapshot);
void mark_finished(const fs::WriteScope& scope, const std::string& snapshot);

// Removes a snapshot whose records are no longer needed: its copies, created
// list, record of tasks.md, digests and texts before the run first,
// "unfinished" last, then the folder.
[[nodiscard]] Result<void> remove_snapshot(const fs::WriteScope& scope, const std::string& snapshot);

// Restores every main spec that the snapshot records (restore_specs), then
// removes the snapshot (remove_snapshot). A failure keeps the snapshot, with
// "unfinished" where it was, for a later undo or archive.
[[nodiscard]] Result<void> undo_snapshot(const fs::WriteScope& scope, const std::string& project,
                                         const std::string& snapshot);

// Drops the unfinished snapshot of `change_id`, if there is one: one with
// digests holds, after recovery, only the records of main specs the user
// changed since, whose texts stay; one written before digests were recorded
// is undone (undo_snapshot), even over later edits. Deleting a change in
// progress calls it first; fails with the texts of find_unfinished,
// remove_snapshot and undo_snapshot.
[[nodiscard]] Result<void> undo_unfinished(const fs::WriteScope& scope, const std::string& project,
                                           const std::string& change_id);

// Removes the temporary files and folders that an interrupted write of
// `<folder>/<file_name>` left in `folder` (named as util/temp_files.h says)
// and that no running write holds. Failures are ignored: they are never read.
void remove_temporaries(const fs::WriteScope& scope, const std::string& folder, std::string_view file_name);

}  // namespace brevora::changes
