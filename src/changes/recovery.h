#pragma once

#include <string>

#include "util/result.h"
#include "util/write_scope.h"

// Finishing what an interrupted archive, unarchive or delete left; called on the command thread, under the project's lock.

namespace brevora::changes {

// Brings the project back to a state where every change stands whole in one
// listed place, after a crash or a failure in an earlier command: finishes
// or undoes each archive or unarchive move that was cut short, finishes each
// deletion that was interrupted (its snapshot or starting-commit marker,
// then its folder), and removes the snapshots that no undo needs any more.
// Every archive, unarchive and delete calls it first. Fails with the I/O
// error's text, or, before it removes anything, with the refusal of a
// deletions' or archive folder that is a link leading outside the project.
[[nodiscard]] Result<void> finish_interrupted(const std::string& project);

// The second half of deleting the archived change `archived_id`, whose
// folder was moved aside to `folder`: removes its snapshot, then `folder`.
// Links are removed as links. Interrupted, finish_interrupted() ends it.
[[nodiscard]] Result<void> finish_archived_deletion(const fs::WriteScope& scope, const std::string& project,
                                                    const std::string& archived_id, const std::string& folder);

// The second half of deleting the change in progress `change_id`, whose
// folder was moved aside to `folder`: removes its starting-commit marker
// first (left behind, it would give a later change of the same id this
// one's starting commit), then `folder`.
[[nodiscard]] Result<void> finish_change_deletion(const fs::WriteScope& scope, const std::string& project,
                                                  const std::string& change_id, const std::string& folder);

}  // namespace brevora::changes
