#pragma once

#include <string>

#include "util/result.h"

// Restoring archived changes, and deleting changes in progress or archived.

namespace brevora::changes {

// Finishes the archive and unarchive moves that a kill cut short
// (finish_cut_moves), then the deletions that an interruption left: of
// archived changes (data_folder::deleting_folder), removing the snapshot of
// each one's archived id, then its folder; of changes in progress
// (data_folder::deleting_changes_folder), removing each one's
// starting-commit marker, then its folder; then removes the orphaned
// snapshots (remove_orphaned_snapshots). Every archive, unarchive and delete
// calls it first; fails with the I/O error's text of a listing or a removal,
// or, with nothing removed, with the refusal of a deletions' or archive
// folder that is a link leading outside the project.
[[nodiscard]] Result<void> finish_deletions(const std::string& project);

// Restores an archived change: undoes the archive's spec changes from its
// snapshot folder (removing the specs it created, copying the saved specs
// back), moves the folder back under the change id that its name gives
// (archive_name::change_id_of), which it returns, and then removes the
// snapshot. Created-spec names are all checked and the snapshot's specs
// folder listed whole before anything is removed; an unreadable snapshot
// stops with nothing changed. A failed move (a copy across file systems that
// fails part way removes what it copied) keeps the item and its snapshot, so
// the command can be run again.
[[nodiscard]] Result<std::string> unarchive_change(const std::string& project, const std::string& archived_id);

// True when the archive folder is there (a folder, links followed), its
// name is no leftover of a deletion, and no link on the restore's way leads
// outside the project (where unarchive_change would refuse it).
bool can_unarchive(const std::string& project, const std::string& archived_id);

// Removes a change in progress: moves its folder out of openspec/changes/
// in one rename (into data_folder::deleting_changes_folder, or under
// data_folder::deleting_change_name in openspec/ when the data folder lies
// on another file system), then removes its starting-commit marker, then the
// moved folder. A change folder that is a symbolic link is removed as a
// link; its target stays. What an archive of the change that was killed or
// failed left half merged is set back first (set_back_unfinished).
// Interrupted at any point, the change is either whole or gone, and
// finish_deletions ends the job.
[[nodiscard]] Result<void> delete_change(const std::string& project, const std::string& change_id);

// Removes an archived change: moves its folder out of the archive in one
// rename (into data_folder::deleting_folder, or under
// archive_name::deleting_name beside it when the data folder lies on another
// file system), then removes its snapshot folder, then the moved folder,
// neither through a link: a link at either path is removed, its target stays.
// Interrupted at any point, the archive either still holds the whole item
// with its snapshot, or nothing of it shows and finish_deletions ends the job.
[[nodiscard]] Result<void> delete_archived(const std::string& project, const std::string& archived_id);

}  // namespace brevora::changes
