#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "changes/specs_apply.h"
#include "util/result.h"
#include "util/write_scope.h"

// The undo snapshot of an archive; called on the command thread, under the project's lock.
//
// It lies at `<project>/.brevora/snapshots/<archive-name>` and holds
// `specs/<capability>/spec.md`, a copy of each main spec that the archive
// updated, as it was before; `created_specs.json`, the compact JSON array of
// the capabilities whose main spec the archive created; and `tasks.md`, the
// change's tasks.md before the archive ticked its tasks.
//
// An archive writes the empty file "unfinished" into its snapshot, then its
// created list and copies, all on disk before it writes the first main spec
// or ticks a task, and removes "unfinished" once the change is in the
// archive. A snapshot that holds "unfinished" while no archive folder of its
// name exists comes from an interrupted or failed run: its records are the
// only copy of the specs before that run, so the next archive of the same
// change continues from it, whatever its date, and never overwrites its
// copies. A snapshot without the marker is complete (so is every snapshot
// written by earlier versions); a complete one without its archive folder is
// no longer needed and recovery.h removes it. An undo removes the snapshot
// last, the marker after the records. Once the change is in the archive, the
// tasks.md record goes, and so does a snapshot that held nothing else.

namespace brevora::changes {

inline constexpr const char* kUnfinishedMarker = "unfinished";

struct Snapshot {
  std::string path;                  // the snapshot folder; empty when there is none
  bool unfinished = false;           // left by a run that did not reach its move
  std::vector<std::string> created;  // the names of its created list, as written
};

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

// For an unfinished snapshot, the empty text for a capability that it lists
// as created and its copy for one that it saved; otherwise the main spec as
// it stands.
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

// Rolls back what an unfinished snapshot records for capabilities that
// `kept` does not touch: removes the main specs it created, copies back and
// then forgets the ones it saved. The created list is left for the caller to
// write anew. A specs folder that cannot be listed whole fails before
// anything changes.
[[nodiscard]] Result<void> roll_back_others(const fs::WriteScope& scope, const std::string& project,
                                            const Snapshot& snapshot, const std::vector<SpecUpdate>& kept);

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
// list and record of tasks.md first, "unfinished" last, then the folder.
[[nodiscard]] Result<void> remove_snapshot(const fs::WriteScope& scope, const std::string& snapshot);

// Restores every main spec that the snapshot records (restore_specs), then
// removes the snapshot (remove_snapshot). A failure keeps the snapshot, with
// "unfinished" where it was, for a later undo or archive.
[[nodiscard]] Result<void> undo_snapshot(const fs::WriteScope& scope, const std::string& project,
                                         const std::string& snapshot);

// Undoes the unfinished snapshot of `change_id`, if there is one
// (undo_snapshot): the half merge of an interrupted or failed archive, undone
// even over later edits of those specs. Deleting a change in progress calls
// it first; fails with the texts of find_unfinished and undo_snapshot.
[[nodiscard]] Result<void> undo_unfinished(const fs::WriteScope& scope, const std::string& project,
                                           const std::string& change_id);

// Removes the temporary files and folders that an interrupted write of
// `<folder>/<file_name>` left in `folder` (named as util/temp_files.h says)
// and that no running write holds. Failures are ignored: they are never read.
void remove_temporaries(const fs::WriteScope& scope, const std::string& folder, std::string_view file_name);

}  // namespace brevora::changes
