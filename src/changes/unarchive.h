#pragma once

#include <string>

#include "util/project.h"
#include "util/result.h"

// Restoring archived changes and deleting changes; called on the command thread, under the project's lock.
//
// Each command first finishes what an interrupted command left (recovery.h),
// and reads and writes only in the folder `project` holds.

namespace brevora::changes {

// Restores an archived change and answers its change id (the one its folder
// name gives, archive_name::change_id_of). Every name is checked and the
// snapshot read whole before anything changes, so an unreadable snapshot
// fails with nothing changed. Then it records in the snapshot that it has
// begun (unarchive_record.h), moves the folder back to openspec/changes/,
// undoes the archive's spec changes from the snapshot (removes the specs it
// created, copies the saved specs back) and removes the snapshot. A failed
// move leaves the item and the main specs as the archive left them (a move
// across file systems that fails removes its partial copy); a restore that
// fails after the move answers its error and keeps the record, and the next
// command's recovery finishes it.
[[nodiscard]] Result<std::string> unarchive_change(const Project& project, const std::string& archived_id);

// True when unarchive_change() would try the restore: the archive folder is
// a folder (links followed), its name is not one of our hidden leftovers,
// and no link on the restore's way leads outside the project.
bool can_unarchive(const Project& project, const std::string& archived_id);

// Removes a change in progress: first rolls back what an interrupted or
// failed archive of it half merged (undo_unfinished), then moves its
// folder out of openspec/changes/ in one rename (into
// data_folder::deleting_changes_folder, or, when the data folder lies on
// another file system, to data_folder::deleting_change_name in the waiting
// folder of cut_moves.h),
// removes its starting-commit marker, then the moved folder. A linked change
// folder is removed as a link; its target stays. Interrupted at any point,
// the change is either whole or no longer listed, and the next command
// finishes the removal.
[[nodiscard]] Result<void> delete_change(const Project& project, const std::string& change_id);

// Removes an archived change: moves its folder out of the archive in one
// rename (into data_folder::deleting_folder, or, across file systems, to
// archive_name::deleting_name beside it), then removes its snapshot, then
// the moved folder; a link at either path is removed as a link. Interrupted
// at any point, the archive holds the whole item with its snapshot, or
// nothing of it shows and the next command finishes the removal.
[[nodiscard]] Result<void> delete_archived(const Project& project, const std::string& archived_id);

}  // namespace brevora::changes
