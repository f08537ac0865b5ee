#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

// Archiving a change: merging its delta specs into the main specs and moving it into the archive.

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

// Archives a change: optionally ticks its tasks; unless `skip_specs`, checks
// every delta spec and main spec first, then merges the delta specs with
// trace blocks of the changed files into the main specs, keeping in the
// snapshot what an undo needs before each write (snapshot.h); moves the
// change into the archive and removes its starting-commit marker. Each of
// these steps is on disk before the next one starts, so a power cut leaves
// what a kill between two steps would. Fails with
// the step's error text after setting back what it wrote: each main spec from
// the snapshot (its copy, or no spec where the run created it), tasks.md to
// its text before, an archive root it made, then the snapshot itself. Where
// the setting back fails too, the text names both errors and the unfinished
// snapshot stays, as after a kill. The .gitignore entry stays. A move whose
// copy was whole but whose source could not be removed counts as done.
//
// A run that finds the unfinished snapshot of an earlier run of the same
// change (killed or failed before its move) goes on from it: the snapshot
// becomes this run's own, each capability is merged from its text before the
// earlier run (the saved copy, or the empty text for a spec that run
// created), and what it recorded for capabilities this run does not touch is
// set back. So a run after any interruption gives the result and the files
// of one uninterrupted run, and its undo the project as it was before the
// first attempt; such a run that fails sets the specs back to that state too.
// Temporary files that the earlier run left beside the files it writes are
// removed first.
[[nodiscard]] Result<ArchiveFullResult> archive_change_full(const std::string& project, const std::string& change_id,
                                                            bool skip_specs, bool mark_tasks_complete);

Json to_json(const ArchiveFullResult& result);

}  // namespace brevora::changes
