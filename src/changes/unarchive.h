#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

// Restoring archived changes, and deleting changes in progress or archived.

namespace brevora::changes {

// The change id that an archive folder's name gives back: everything after
// its third "-", or the whole name when it has fewer than three.
std::string change_id_of_archived(std::string_view archived_id);

// Finishes the deletions of archived changes that an interruption left
// (data_folder::deleting_folder): removes the snapshot of each one's archived
// id, then its folder. Every archive, unarchive and delete calls it first;
// fails with the I/O error's text of a removal, or, with nothing removed,
// with the refusal of a deletions' or archive folder that is a link leading
// outside the project.
[[nodiscard]] Result<void> finish_deletions(const std::string& project);

// Restores an archived change: undoes the archive's spec changes from its
// snapshot folder (removing the specs it created, copying the saved specs
// back, then removing the snapshot), and moves the folder back under its
// change id, which it returns. Created-spec names are all checked before
// anything is removed; an unreadable snapshot stops with nothing removed.
[[nodiscard]] Result<std::string> unarchive_change(const std::string& project, const std::string& archived_id);

// True when the archive folder is there (a folder, links followed), its
// name is no leftover of a deletion, and no link on the restore's way leads
// outside the project (where unarchive_change would refuse it).
bool can_unarchive(const std::string& project, const std::string& archived_id);

// Removes a change in progress, then its starting-commit marker. A change
// folder that is a symbolic link is removed as a link; its target stays.
[[nodiscard]] Result<void> delete_change(const std::string& project, const std::string& change_id);

// Removes an archived change: moves its folder out of the archive in one
// rename (into data_folder::deleting_folder, or under
// data_folder::deleting_name beside it when the data folder lies on another
// file system), then removes its snapshot folder, then the moved folder,
// neither through a link: a link at either path is removed, its target stays.
// Interrupted at any point, the archive either still holds the whole item
// with its snapshot, or nothing of it shows and finish_deletions ends the job.
[[nodiscard]] Result<void> delete_archived(const std::string& project, const std::string& archived_id);

}  // namespace brevora::changes
