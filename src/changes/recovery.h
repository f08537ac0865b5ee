#pragma once

#include <string>

#include "util/result.h"
#include "util/write_scope.h"

// Finishing what an interrupted archive, unarchive or delete left; called on the command thread, under the project's lock.

namespace brevora::changes {

// Brings the project back to a state where every change stands whole in one
// listed place, after a crash or a failure in an earlier command. Every
// archive, unarchive and delete calls it first. Its steps, in this order,
// each with the records it reads:
//
//  1. Refuses, before anything is removed, a deletions' folder
//     (`.brevora/deleting`, `.brevora/deleting-changes`) or the archive
//     folder that is a link leading outside the project.
//  2. Cut moves across file systems (cut_moves.h, fs::finish_move): the
//     halves `.brevora-moving-in-<archived-id>` and
//     `.brevora-moving-out-<archived-id>` in `openspec/` and
//     `openspec/changes/archive/`. A source whose copy took its place goes;
//     any other goes back to its place, or, where something new stands
//     there, beside it as "<name>-recovered" (numbered when taken); the copy
//     goes. First, so that the later steps see every change in one place.
//  3. Deletions of archived changes: the entries of `.brevora/deleting/` and
//     the `.brevora-deleting-<archived-id>` entries of the archive folder;
//     each loses its snapshot, then its folder.
//  4. Deletions of changes in progress: the entries of
//     `.brevora/deleting-changes/` and the
//     `.brevora-deleting-change-<change-id>` entries of `openspec/`; each
//     loses its starting-commit marker, then its folder.
//  5. Archives (archive_undo.h): each snapshot folder with the marker
//     "unfinished", its `digests.json`, its tasks record `tasks.md`, its
//     `before_run/` and whether its archive folder exists. One whose archive
//     was done loses those run records; an interrupted one with digests is
//     undone where its texts still stand (one without digests, written
//     before digests were recorded, is left to the next archive of its
//     change). Then the tick's temporary files in archived change folders go.
//  6. Orphaned snapshots: a snapshot folder with neither "unfinished" nor an
//     archive folder of its name is removed.
//
// Fails with the I/O error's text, or, in step 1, with the refusal of the
// link.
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
