#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "changes/specs_apply.h"
#include "util/result.h"
#include "util/write_scope.h"

// The undo snapshot of an archive, `<project>/.brevora/snapshots/<archive-name>`:
// `specs/<capability>/spec.md`, a copy of each main spec that the archive
// updated as it was before, and `created_specs.json`, the compact JSON array
// of the capabilities whose main spec the archive created, and `tasks.md`,
// the change's tasks.md as it was before the archive ticked its tasks.
//
// An archive that merges delta specs writes the empty file "unfinished" into
// its snapshot, lists every capability it will create and copies each main
// spec it will replace, all of it on disk before it writes the first main
// spec, and removes "unfinished" once the change is in the archive.
// A snapshot that holds "unfinished" while no archive folder of its name
// exists belongs to a run that stopped before its move (killed, or failed):
// its copies and its list are the only record of the specs before that run,
// so the next archive of the same change takes it over whatever its date and
// merges from it, and nothing replaces its copies. A snapshot without the
// file is complete; every snapshot of earlier versions counts as one. A
// complete snapshot without an archive folder of its name records nothing
// that is still to be undone (its undo or deletion was cut short) and goes.
// Every undo removes the snapshot last, its marker after its records.
//
// An archive that ticks the tasks makes the snapshot with its marker even
// when it merges no delta spec, and records tasks.md in it, on disk before
// the tick; the next archive of the change restores tasks.md from the
// record of an unfinished snapshot before anything else. Once the change is
// in the archive, the record goes, and so does a snapshot that held nothing
// else.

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

// Removes every snapshot folder that has neither "unfinished" nor an archive
// folder of its name: what an undo or a deletion interrupted after its last
// step left, and what a run killed before its marker left. Such a folder is
// never read again, and left in place it would be taken for the snapshot of a
// later archive of the same name. Every archive, unarchive and delete calls it
// (through finish_deletions) before it looks at a snapshot; fails with the
// I/O error's text of a listing or a removal.
[[nodiscard]] Result<void> remove_orphaned_snapshots(const fs::WriteScope& scope, const std::string& project);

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

// Sets the main specs back to what a snapshot records, except for the
// capabilities in `keep`: removes the main specs that its created list names,
// then copies its saved specs back over the main specs. Every name of the
// list and every entry of its specs folder is checked before anything is
// removed. Fails with "Failed to read created_specs.json: {error}",
// "Failed to parse created_specs.json: {error}", "Failed to delete created
// spec {capability}: {error}", "Failed to restore spec {capability}: {error}"
// or an I/O error's text; what was set back before a failure stays so.
// What it set back is on disk when it succeeds.
[[nodiscard]] Result<void> restore_specs(const fs::WriteScope& scope, const std::string& project,
                                         const std::string& snapshot, const std::vector<SpecUpdate>& keep = {});

// Sets back what an unfinished snapshot records for capabilities that
// `kept` does not touch: removes the main specs it created, copies back and
// then forgets the ones it saved. The created list is left for the caller to
// write anew. A specs folder that cannot be listed whole fails before
// anything is set back.
[[nodiscard]] Result<void> roll_back_others(const fs::WriteScope& scope, const std::string& project,
                                            const Snapshot& snapshot, const std::vector<SpecUpdate>& kept);

// Writes `created` as the snapshot's created list when it differs from what
// `on_disk` says is there; an empty list removes the file.
[[nodiscard]] Result<void> write_created_list(const fs::WriteScope& scope, const std::string& snapshot,
                                              const std::vector<std::string>& created,
                                              const std::vector<std::string>& on_disk);

// Writes "unfinished" into the snapshot unless it is there; removes it
// (a failure leaves a snapshot that counts as complete once its archive
// folder exists).
[[nodiscard]] Result<void> mark_unfinished(const fs::WriteScope& scope, const std::string& snapshot);
void mark_finished(const fs::WriteScope& scope, const std::string& snapshot);

// Removes a snapshot whose records are all set back: its copies, created
// list and record of tasks.md first, "unfinished" last, then the folder.
[[nodiscard]] Result<void> remove_snapshot(const fs::WriteScope& scope, const std::string& snapshot);

// Sets every main spec back to what the snapshot records (restore_specs),
// then removes the snapshot (remove_snapshot). A failure leaves the snapshot,
// and with it "unfinished" where it was, for a later set-back or archive.
[[nodiscard]] Result<void> set_back(const fs::WriteScope& scope, const std::string& project,
                                    const std::string& snapshot);

// Sets the main specs back from the unfinished snapshot of `change_id`, if
// there is one, and removes it: the half merge of an archive that was killed
// or failed, undone even over later edits of those specs. The delete of a
// change in progress calls it first; fails with the texts of find_unfinished
// and set_back.
[[nodiscard]] Result<void> set_back_unfinished(const fs::WriteScope& scope, const std::string& project,
                                               const std::string& change_id);

// Removes the temporary files and folders that an interrupted write of
// `<folder>/<file_name>` left in `folder` (named as util/temp_files.h says)
// and that no running write holds. Failures are ignored: they are never read.
void remove_temporaries(const fs::WriteScope& scope, const std::string& folder, std::string_view file_name);

}  // namespace brevora::changes
