#pragma once

#include <string>

#include "util/result.h"
#include "util/tree_copy.h"
#include "util/write_scope.h"

// The moves of the archive and the unarchive where a rename cannot move the
// folder (another file system under openspec/changes/archive/): where each
// keeps its two halves (archive_name::moving_in_name, moving_out_name), and
// the finishing of the moves that a kill cut short, so that a change stands
// whole in exactly one listed place, as the active change or as the
// archived item. Any thread may call these functions; the callers hold the
// project's lock.

namespace brevora::changes {

// The halves of the archive of a change as `archived_id`: the copy in the
// archive folder, the source waiting in openspec/.
fs::MoveStops archive_move_stops(const std::string& project, const std::string& archived_id);

// The halves of the unarchive of `archived_id`: the copy in openspec/,
// outside openspec/changes/, the source waiting in the archive folder.
fs::MoveStops unarchive_move_stops(const std::string& project, const std::string& archived_id);

// Finishes every archive and unarchive move that was cut short
// (fs::finish_move): a source whose copy took its place goes, any other
// comes back to its place and its copy goes. Every archive, unarchive and
// delete calls it (through finish_deletions) before anything else. Fails
// with the system's error or the scope's refusal.
[[nodiscard]] Result<void> finish_cut_moves(const fs::WriteScope& scope, const std::string& project);

}  // namespace brevora::changes
