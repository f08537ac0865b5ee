#pragma once

#include <string>

#include "util/result.h"
#include "util/tree_copy.h"

// Where an archive or unarchive keeps the halves of a move across file systems; pure, any thread may call them.
//
// A folder that a rename cannot move (another file system under
// openspec/changes/archive/) is copied, and the copy and the waiting source
// are named by archive_name::moving_in_name and moving_out_name. recovery.h
// finishes such a move when it was interrupted.

namespace brevora::changes {

// The halves of the archive of a change as `archived_id`: the copy in the
// archive folder, the source waiting in openspec/.
fs::MoveStops archive_move_stops(const std::string& project, const std::string& archived_id);

// The halves of the unarchive of `archived_id`: the copy in openspec/,
// outside openspec/changes/, the source waiting in the archive folder.
fs::MoveStops unarchive_move_stops(const std::string& project, const std::string& archived_id);

}  // namespace brevora::changes
