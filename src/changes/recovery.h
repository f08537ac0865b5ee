#pragma once

#include <string>

#include "util/result.h"
#include "util/write_scope.h"

// Finishing what an interrupted archive, unarchive or delete left; called on the command thread, under the project's lock.

namespace brevora::changes {

// Brings the project back to a state where every change stands whole in one
// listed place, after a crash or a failure in an earlier command, in this
// order: finishes or undoes each archive or unarchive move that was cut
// short (the halves of cut_moves.h); finishes or takes back each unarchive
// whose snapshot records its start (unarchive_record.h); finishes each
// deletion that was interrupted (its snapshot or starting-commit marker,
// then its folder); removes what interrupted builds and removals of
// capability folders left in openspec/specs/; and removes the snapshots
// that no undo needs any more. Every archive, unarchive and delete calls it
// first. Fails at the first step that fails, before anything is removed on
// what it did not see: with "<path>: <I/O error's text>" for a folder that
// cannot be listed whole (a missing one holds nothing), an entry whose
// status cannot be read or that cannot be removed (a starting-commit marker
// included), with the texts of restore_specs, or, before it removes
// anything, with the refusal of a deletions' or archive folder that is a
// link leading outside the project.
[[nodiscard]] Result<void> finish_interrupted(const std::string& project);

// The second half of deleting the archived change `archived_id`, whose
// folder was moved aside to `folder`: removes its snapshot, then `folder`.
// Links are removed as links. Interrupted, finish_interrupted() ends it.
[[nodiscard]] Result<void> finish_archived_deletion(const fs::WriteScope& scope, const std::string& project,
                                                    const std::string& archived_id, const std::string& folder);

// The second half of deleting the change in progress `change_id`, whose
// folder was moved aside to `folder`: removes its starting-commit marker
// first (left behind, it would give a later change of the same id this
// one's starting commit; one that is there and cannot be removed fails,
// keeping `folder` as the record that it must go), then `folder`.
[[nodiscard]] Result<void> finish_change_deletion(const fs::WriteScope& scope, const std::string& project,
                                                  const std::string& change_id, const std::string& folder);

}  // namespace brevora::changes
