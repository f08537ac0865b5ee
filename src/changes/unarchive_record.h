#pragma once

#include <string>

#include "util/result.h"
#include "util/write_scope.h"

// The record in a snapshot that its unarchive has begun; called on the command thread, under the project's lock.
//
// An unarchive writes the empty file "unarchiving" into the snapshot it
// restores from, on disk before the folder moves back; then it moves the
// folder, restores the main specs and removes the snapshot. recovery.h reads
// the record: a snapshot that holds it beside its archive folder comes from
// an unarchive whose folder never moved, and the record goes; one whose
// archive folder is gone comes from an unarchive cut after the move, and its
// specs are restored and the snapshot removed.

namespace brevora::changes {

inline constexpr const char* kUnarchivingMarker = "unarchiving";

// `<snapshot>/unarchiving`.
std::string unarchiving_path(const std::string& snapshot);

// Writes the record into `snapshot`, on disk when this answers. The mark
// that an archive was unfinished goes first: beside its archive folder that
// snapshot is complete, and left without it, it would be taken for an
// interrupted archive's. Fails with the I/O error's text.
[[nodiscard]] Result<void> mark_unarchiving(const fs::WriteScope& scope, const std::string& snapshot);

// Takes the record away from `snapshot`, whose folder stayed in the
// archive: the item is as the archive left it. A missing record is no error.
[[nodiscard]] Result<void> drop_unarchiving(const fs::WriteScope& scope, const std::string& snapshot);

}  // namespace brevora::changes
