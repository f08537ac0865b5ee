#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/project.h"
#include "util/result.h"

// Archiving a change into openspec/changes/archive/; called on the command thread, under the project's lock.

namespace brevora::changes {

// True when `id` can name a change in progress: a plain name other than
// "archive", the folder that holds the archived changes.
bool is_change_id(std::string_view id);

// What an archive did.
struct ArchiveFullResult {
  std::string archived_id;                 // the archive folder's name, "<YYYY-MM-DD>-<change-id>"
  std::vector<std::string> applied_specs;  // capabilities whose main spec was written, in order
  bool snapshot_created = false;           // delta specs were merged (the snapshot folder was made)
  uint64_t total_added = 0;
  uint64_t total_modified = 0;
  uint64_t total_removed = 0;
  uint64_t total_renamed = 0;
};

// The paths that git reports as changed in the project since the change's
// starting commit (when its marker holds a commit hash), uncommitted, staged or
// untracked, each once, relative to the project, without those under
// "openspec/" and ".brevora/". Git problems only shorten the list.
std::vector<std::string> collect_changed_paths(const std::string& project, const std::string& change_id);

// Archives a change: finishes what an interrupted command left
// (recovery.h), optionally ticks its tasks, checks every delta spec and main
// spec unless `skip_specs`, merges the delta specs into the main specs with
// trace blocks of the changed files, moves the change into the archive and
// removes its starting-commit marker. Before each write, the snapshot keeps
// what an undo needs (snapshot.h), and each step is on disk before the next
// starts, so a crash leaves the project as it was between two steps.
//
// On failure, it rolls back what it wrote (main specs, tasks.md, an archive
// folder it made, the snapshot) and answers the step's error text; if the
// rollback fails too, the text names both errors and the unfinished
// snapshot stays for the next run. A move whose copy is whole but whose
// source could not be removed counts as done.
//
// The run starts from the project as recovery left it: an interrupted run
// of the same change is undone there except where the user has changed a
// file since (archive_undo.h); this run merges into those texts and keeps
// the records of the interrupted run for them, so its unarchive sets them
// back to their texts before that run. A snapshot of a run of an earlier
// version, without digests, is undone by this run first. A tick-only run
// (no main spec to merge) touches no .gitignore and leaves no snapshot.
//
// It reads and writes only in the folder `project` holds (git runs there),
// and names the project in its texts as the user gave it.
[[nodiscard]] Result<ArchiveFullResult> archive_change_full(const Project& project, const std::string& change_id,
                                                            bool skip_specs, bool mark_tasks_complete);

Json to_json(const ArchiveFullResult& result);

}  // namespace brevora::changes
