#pragma once

#include <string>

#include "util/project.h"
#include "util/result.h"
#include "util/write_scope.h"

// Finishing what an interrupted archive, unarchive or delete left; called on the command thread, under the project's lock.

namespace brevora::changes {

// Brings the project back to a state where every change stands whole in one
// listed place, after a crash or a failure in an earlier command. Every
// archive, unarchive and delete calls it first; the other changing commands
// and the opening of a project call it under the lock too. Its steps, in
// this order, each with the records it reads:
//
//  1. Refuses, before anything is removed, a deletions' folder
//     (`.brevora/deleting`, `.brevora/deleting-changes`) or the archive
//     folder that is a link leading outside the project.
//  2. Cut moves across file systems (cut_moves.h, fs::finish_move): the
//     halves `.brevora-moving-in-<archived-id>` and
//     `.brevora-moving-out-<archived-id>` in the waiting folders and
//     `openspec/changes/archive/`. A source whose copy took its place goes;
//     any other goes back to its place, or, where something new stands
//     there, beside it as "<name>-recovered" (numbered when taken); the copy
//     goes. First, so that the later steps see every change in one place.
//  3. Unarchives (unarchive_record.h): each snapshot with the record
//     "unarchiving". One whose change is back in place has its specs
//     restored, then loses its snapshot; one whose folder never moved loses
//     the record.
//  4. Deletions of archived changes: the entries of `.brevora/deleting/` and
//     the `.brevora-deleting-<archived-id>` entries of the archive folder;
//     each loses its snapshot, then its folder.
//  5. Deletions of changes in progress: the entries of
//     `.brevora/deleting-changes/` and the
//     `.brevora-deleting-change-<change-id>` entries of the waiting folders;
//     each loses its starting-commit marker, then its folder.
//  6. Archives (archive_undo.h): each snapshot folder with the marker
//     "unfinished", its `digests.json`, its tasks record `tasks.md`, its
//     `before_run/` and whether its archive folder exists. One whose archive
//     was done loses those run records; an interrupted one with digests is
//     undone where its texts still stand (one without digests, written
//     before digests were recorded, is left to the next archive of its
//     change). Then the tick's temporary files in archived change folders go.
//  7. What interrupted builds and removals of capability folders left in
//     `openspec/specs/` (`.<capability>.<hex>.tmp`).
//  8. Orphaned snapshots: a snapshot folder with neither "unfinished" nor an
//     archive folder of its name is removed.
//
// Fails at the first step that fails, before anything is removed on what it
// did not see: with "<path>: <I/O error's text>" for a folder that cannot be
// listed whole (a missing one holds nothing), an entry whose status cannot be
// read or that cannot be removed (a starting-commit marker included), with
// the texts of restore_specs, or, in step 1, with the refusal of the link.
// It reads and writes only in the folder `project` holds, and names the
// project in its texts as the user gave it.
[[nodiscard]] Result<void> finish_interrupted(const Project& project);

// finish_interrupted() within `scope`, for the command that holds it, its
// project folder reached as `project`.
[[nodiscard]] Result<void> finish_interrupted(const fs::WriteScope& scope, const std::string& project);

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
