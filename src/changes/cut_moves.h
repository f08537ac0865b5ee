#pragma once

#include <string>

#include "util/result.h"
#include "util/tree_copy.h"

// Where an archive or unarchive keeps the halves of a move across file systems; any thread may call them.
//
// A folder that a rename cannot move (another file system under
// openspec/changes/archive/) is copied, and the copy and the waiting source
// are named by archive_name::moving_in_name and moving_out_name. recovery.h
// finishes such a move when it was interrupted.

namespace brevora::changes {

// The folder where the halves and the waiting places outside the archive
// go: openspec/, which neither this program nor the OpenSpec tool lists, or,
// where openspec/changes/ lies on a file system of its own (a rename between
// the two would fail), openspec/changes/ itself, whose listings skip the
// hidden names.
std::string waiting_folder(const std::string& project);

// The halves of the archive of a change as `archived_id`: the copy in the
// archive folder, the source waiting in waiting_folder().
fs::MoveStops archive_move_stops(const std::string& project, const std::string& archived_id);
// The same with the source waiting in `waiting`, where recovery found it.
fs::MoveStops archive_move_stops(const std::string& project, const std::string& archived_id,
                                 const std::string& waiting);

// The halves of the unarchive of `archived_id`: the copy in
// waiting_folder(), outside the archive, the source waiting in the archive
// folder.
fs::MoveStops unarchive_move_stops(const std::string& project, const std::string& archived_id);
// The same with the copy in `waiting`, where recovery found it.
fs::MoveStops unarchive_move_stops(const std::string& project, const std::string& archived_id,
                                   const std::string& waiting);

}  // namespace brevora::changes
