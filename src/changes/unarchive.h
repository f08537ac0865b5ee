#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

// Restoring archived changes, and deleting changes in progress or archived.

namespace brevora::changes {

// The change id that an archive folder's name gives back: everything after
// its third "-", or the whole name when it has fewer than three.
std::string change_id_of_archived(std::string_view archived_id);

// Restores an archived change: undoes the archive's spec changes from its
// snapshot folder (removing the specs it created, copying the saved specs
// back, then removing the snapshot), and moves the folder back under its
// change id, which it returns. Created-spec names are all checked before
// anything is removed; an unreadable snapshot stops with nothing removed.
[[nodiscard]] Result<std::string> unarchive_change(const std::string& project, const std::string& archived_id);

// True when the archive folder is there (a folder, links followed).
bool can_unarchive(const std::string& project, const std::string& archived_id);

// Removes a change in progress, then its starting-commit marker. A change
// folder that is a symbolic link is removed as a link; its target stays.
[[nodiscard]] Result<void> delete_change(const std::string& project, const std::string& change_id);

// Removes an archived change's snapshot folder, then the archive folder,
// neither through a link: a link at either path is removed, its target stays.
[[nodiscard]] Result<void> delete_archived(const std::string& project, const std::string& archived_id);

}  // namespace brevora::changes
