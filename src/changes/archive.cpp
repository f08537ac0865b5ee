#include "changes/archive.h"

#include <algorithm>
#include <set>

#include "changes/archive_undo.h"
#include "changes/cut_moves.h"
#include "changes/delta_parser.h"
#include "changes/git.h"
#include "changes/recovery.h"
#include "changes/run_digests.h"
#include "changes/snapshot.h"
#include "changes/spec_file.h"
#include "changes/specs_apply.h"
#include "changes/trace_parser.h"
#include "changes/validator.h"
#include "util/data_folder.h"
#include "util/digest.h"
#include "util/durable.h"
#include "util/fs.h"
#include "util/layout.h"
#include "util/text.h"
#include "util/time.h"
#include "util/tree_removal.h"
#include "util/tree_copy.h"
#include "util/write_scope.h"

namespace brevora::changes {

namespace {

// A delta spec checked before anything is written, with the text its merge
// starts from.
struct CheckedSpec {
  SpecUpdate update;
  DeltaPlan plan;
  bool exists = false;  // the main spec counts as existing before the archive
  std::string present;  // empty when it does not
};

// A marker is used only when it holds what a commit hash looks like, so that
// nothing from a project file reaches git as an option.
bool looks_like_commit(std::string_view marker) {
  if (marker.size() < 4 || marker.size() > 64) return false;
  return std::all_of(marker.begin(), marker.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// Adds the paths of one git listing that are not in the list yet.
void add_git_paths(const std::string& project, std::string_view command, const std::vector<std::string>& args,
                   std::vector<std::string>& paths, std::set<std::string>& seen) {
  for (std::string& path : git_paths(project, command, args)) {
    if (seen.insert(path).second) paths.push_back(std::move(path));
  }
}

Result<std::vector<CheckedSpec>> check_specs(const fs::WriteScope& scope, const Snapshot& prior,
                                             const std::vector<SpecUpdate>& updates) {
  std::vector<CheckedSpec> checked;
  for (const SpecUpdate& update : updates) {
    // A main spec that leads outside the project stops the archive before
    // anything is written.
    if (auto at = scope.resolve(update.target_path); !at) {
      return Err("Failed to write spec for " + update.capability + ": " + at.error());
    }
    auto delta = fs::read_text(update.delta_path);
    if (!delta) return Err("Failed to read delta spec: " + delta.error());
    auto plan = parse_delta_spec(*delta);
    if (!plan) return Err("Failed to parse delta spec: " + plan.error().display());
    ValidationResult validation = validate_delta_spec(*plan);
    if (!validation.valid) {
      return Err("Validation failed for " + update.capability + ": " + debug_render(validation.errors));
    }
    MergeBase base = merge_base(prior, update);
    std::string present;
    if (!base.from.empty()) {
      auto main = fs::read_text(base.from);
      if (!main) return Err("Failed to read spec for " + update.capability + ": " + main.error());
      present = std::move(*main);
    }
    checked.push_back({update, std::move(*plan), base.exists, std::move(present)});
  }
  return checked;
}

// What a run has changed so far, for the rollback of a failure.
struct RunRecord {
  std::string made_root;                  // the archive root, when this run created it
  std::vector<std::string> made_folders;  // the data folder and the snapshots folder, when this run created them
  std::string tasks_path;                 // tasks.md, once this run rewrote it
  std::string tasks_before;               // its text before
  std::string snapshot;                   // the snapshot this run records into, once it touched it
  RunDigests digests;                     // what the snapshot's digests file holds
};

// Records the text of tasks.md and the digest of its ticked text in
// `snapshot`, on disk before tasks.md changes, then ticks every open task in
// it, on disk before the change moves.
Result<void> tick_tasks(const fs::WriteScope& scope, const std::string& project, const std::string& snapshot,
                        const std::string& tasks_path, RunRecord& run) {
  auto tasks = fs::read_text(tasks_path);
  if (!tasks) return Err("Failed to read tasks.md: " + tasks.error());
  std::string ticked = text::replace_all(text::replace_all(*tasks, "- [ ]", "- [x]"), "* [ ]", "* [x]");
  if (auto recorded = fs::replace(scope, tasks_record_path(snapshot), *tasks); !recorded) {
    return Err("Failed to backup tasks.md: " + recorded.error());
  }
  run.digests.tasks = digest::sha256_hex(ticked);
  if (auto recorded = write_digests(scope, snapshot, run.digests); !recorded) return recorded;
  if (auto synced = durable::sync_folders({project, data_folder::path(project), fs::parent(snapshot), snapshot});
      !synced) {
    return Err(synced.error());
  }
  if (auto written = fs::replace(scope, tasks_path, ticked); !written) {
    return Err("Failed to write tasks.md: " + written.error());
  }
  run.tasks_path = tasks_path;
  run.tasks_before = std::move(*tasks);
  // Lost to a power cut, the rename would leave its temporary file in the moved change.
  return durable::sync_folders({fs::parent(tasks_path)});
}

// Removes the folders in `made` that are empty, the last made first.
void remove_made_folders(const fs::WriteScope& scope, const std::vector<std::string>& made) {
  for (auto folder = made.rbegin(); folder != made.rend(); ++folder) (void)fs::remove_dir(scope, *folder);
}

// Rolls back what a failed run changed: tasks.md, then what its snapshot
// records (undo_interrupted_archive: only where the run's texts still
// stand), the snapshot itself when it records nothing else, and the folders
// it made (the move's copy is removed by the move itself). Answers `error`
// unchanged, or with the error of the rollback after it; the snapshot then
// stays with its marker for the next command's recovery.
std::string roll_back_run(const fs::WriteScope& scope, const std::string& project, const RunRecord& run,
                         std::string error) {
  std::string failed;
  if (!run.tasks_path.empty()) {
    if (auto written = fs::replace(scope, run.tasks_path, run.tasks_before); !written) {
      failed = "Failed to write tasks.md: " + written.error();
    }
  }
  if (!run.snapshot.empty() && fs::lexists(run.snapshot)) {
    Result<void> undone = undo_interrupted_archive(scope, project, run.snapshot);
    // Without its marker, the snapshot records nothing that was written.
    if (undone && fs::lexists(run.snapshot) && !fs::lexists(fs::join(run.snapshot, kUnfinishedMarker))) {
      undone = remove_snapshot(scope, run.snapshot);
    }
    if (!undone && failed.empty()) failed = undone.error();
  }
  if (!run.made_root.empty()) (void)fs::remove_dir(scope, run.made_root);  // unless filled
  remove_made_folders(scope, run.made_folders);
  if (failed.empty()) return error;
  return error + "; setting back what the archive wrote failed too: " + failed;
}

// Removes the temporary files that an interrupted run of this archive may
// have left beside the files it writes.
void remove_temporaries_of_run(const fs::WriteScope& scope, const std::string& project,
                               const std::string& change_folder, const Snapshot& prior,
                               const std::vector<SpecUpdate>& updates) {
  remove_temporaries(scope, project, ".gitignore");
  remove_temporaries(scope, change_folder, "tasks.md");
  const std::string main_specs = layout::specs(project);
  std::set<std::string> folders;
  for (const SpecUpdate& update : updates) {
    if (auto at = scope.reach(update.target_path)) folders.insert(fs::parent(*at));
  }
  if (!prior.path.empty()) {
    remove_temporaries(scope, prior.path, kUnfinishedMarker);
    remove_temporaries(scope, prior.path, fs::file_name(digests_path(prior.path)));
    remove_temporaries(scope, prior.path, fs::file_name(tasks_record_path(prior.path)));
    remove_temporaries(scope, prior.path, "created_specs.json");
    if (auto copies = fs::list_dir(fs::join(prior.path, "specs"))) {
      for (const fs::DirEntry& copy : *copies) {
        remove_temporaries(scope, copy.path, "spec.md");
        folders.insert(fs::join(main_specs, copy.name));
      }
    }
    for (const std::string& name : prior.created) {
      if (fs::is_plain_name(name)) folders.insert(fs::join(main_specs, name));
      remove_temporaries(scope, main_specs, name);  // the folder's build, cut short
    }
  }
  for (const std::string& folder : folders) remove_temporaries(scope, folder, "spec.md");
}

// Makes `snapshot` the run's unfinished snapshot, with its digests and its
// marker, taken over from `prior` when that holds the records an undone run
// kept; `merging` when the run writes main specs, which puts the data
// folder into .gitignore too.
Result<void> prepare_snapshot(const fs::WriteScope& scope, const std::string& project, const Snapshot& prior,
                              const std::string& snapshot, bool merging, RunRecord& run) {
  // Only a snapshot that this run makes or takes over is rolled back: whatever
  // else stands at its path stays.
  const bool own = prior.unfinished || !fs::lexists(snapshot);
  for (const std::string& folder : {data_folder::path(project), fs::parent(snapshot)}) {
    if (!fs::lexists(folder)) run.made_folders.push_back(folder);
  }
  if (prior.unfinished && prior.path != snapshot) {
    if (auto resolved = scope.resolve(fs::parent(snapshot)); !resolved) return Err(resolved.error());
    if (auto made = fs::create_dir_all(scope, fs::parent(snapshot)); !made) return Err(made.error());
    if (auto moved = fs::rename(scope, prior.path, snapshot); !moved) return Err(moved.error());
  }
  if (own) run.snapshot = snapshot;
  if (auto made = fs::create_dir_all(scope, merging ? fs::join(snapshot, "specs") : snapshot); !made) {
    return Err(made.error());
  }
  run.digests = prior.unfinished && prior.digests ? *prior.digests : RunDigests{};
  if (!fs::lexists(digests_path(snapshot))) {
    if (auto written = write_digests(scope, snapshot, run.digests); !written) return written;
  }
  if (auto marked = mark_unfinished(scope, snapshot); !marked) return Err(marked.error());
  if (merging) {
    if (auto ignored = data_folder::ensure_brevora_in_gitignore(project); !ignored) return Err(ignored.error());
  }
  return {};
}

// The text that the merge of a checked delta spec writes, with its counts.
ApplyResult merged_text(const CheckedSpec& spec, const std::string& change_id, const std::string& block) {
  ApplyResult merged = apply_delta_to_content(spec.present, spec.plan, spec.update.capability, change_id);
  if (!block.empty()) {
    for (const auto& b : spec.plan.added) merged.content = inject_trace_block(merged.content, b.name, block);
    for (const auto& b : spec.plan.modified) merged.content = inject_trace_block(merged.content, b.name, block);
    for (const auto& p : spec.plan.renamed) merged.content = inject_trace_block(merged.content, p.to, block);
  }
  return merged;
}

// Merges the checked delta specs into the main specs. Before a main spec is
// touched, `snapshot` (prepared by prepare_snapshot from `prior`) lists every
// capability that this run creates, holds a copy of each spec as it was
// (for a capability whose record an undone run kept, the copy stays and the
// text before this run goes to before_run/), and the digest of every text
// the run writes. Kept records of capabilities this run does not touch stay.
Result<void> merge_specs(const fs::WriteScope& scope, const std::string& project, const std::string& change_id,
                         const std::string& block, const Snapshot& prior, const std::string& snapshot,
                         const std::vector<CheckedSpec>& specs, RunRecord& run, ArchiveFullResult& result) {
  std::vector<ApplyResult> merged;
  for (const CheckedSpec& spec : specs) merged.push_back(merged_text(spec, change_id, block));
  const std::vector<std::string> on_disk = prior.unfinished ? prior.created : std::vector<std::string>{};
  std::vector<std::string> created = on_disk;
  for (const CheckedSpec& spec : specs) {
    if (!spec.exists && !lists_created(created, spec.update.capability)) created.push_back(spec.update.capability);
  }
  if (auto listed = write_created_list(scope, snapshot, created, on_disk); !listed) return listed;

  std::vector<std::string> records{project, data_folder::path(project), fs::parent(snapshot), snapshot,
                                   fs::join(snapshot, "specs")};
  for (const CheckedSpec& spec : specs) {
    if (!spec.exists) continue;
    const bool kept = is_kept(run.digests, spec.update.capability);
    std::string copy = kept ? before_run_path(snapshot, spec.update.capability)
                            : fs::join(copy_folder(snapshot, spec.update), "spec.md");
    if (kept) records.push_back(before_run_folder(snapshot));
    records.push_back(fs::parent(copy));
    if (auto made = fs::create_dir_all(scope, fs::parent(copy)); !made) return Err(made.error());
    // A copy kept from an earlier run is the only version before the archive.
    if (kept || !fs::lexists(copy)) {
      if (auto copied = fs::replace(scope, copy, spec.present); !copied) {
        return Err("Failed to backup spec: " + copied.error());
      }
    }
  }
  for (std::size_t i = 0; i < specs.size(); ++i) {
    run.digests.specs[specs[i].update.capability] = digest::sha256_hex(merged[i].content);
  }
  if (auto recorded = write_digests(scope, snapshot, run.digests); !recorded) return recorded;
  // The marker, the created list, every copy and the digests (each file
  // synced as it was written) are named on disk before the first main spec
  // changes: a power cut must not keep a merged spec whose record is lost.
  if (auto synced = durable::sync_folders(records); !synced) return Err(synced.error());

  for (std::size_t i = 0; i < specs.size(); ++i) {
    const std::string& cap = specs[i].update.capability;
    // A new capability's folder appears together with its spec.
    if (auto written = write_spec_file(scope, specs[i].update.target_path, merged[i].content,
                                       "Failed to write spec for " + cap + ": ");
        !written) {
      return written;
    }
    result.applied_specs.push_back(cap);
    result.total_added += merged[i].added;
    result.total_modified += merged[i].modified;
    result.total_removed += merged[i].removed;
    result.total_renamed += merged[i].renamed;
  }
  // The merged specs are on disk before the move that declares them done.
  std::vector<std::string> written{layout::openspec(project), layout::specs(project)};
  for (const CheckedSpec& spec : specs) {
    // A main spec that is a link was written where the link leads.
    auto at = scope.reach(spec.update.target_path);
    written.push_back(fs::parent(at ? *at : spec.update.target_path));
  }
  return durable::sync_folders(written);
}

}  // namespace

bool is_change_id(std::string_view id) { return fs::is_plain_name(id) && id != "archive"; }

std::vector<std::string> collect_changed_paths(const std::string& project, const std::string& change_id) {
  std::vector<std::string> paths;
  std::set<std::string> seen;
  std::optional<std::string> marker = data_folder::get_change_starting_commit(project, change_id);
  if (marker && looks_like_commit(*marker)) {
    add_git_paths(project, "diff", {"--name-only", "--relative", *marker + "..HEAD", "--"}, paths, seen);
  }
  add_git_paths(project, "diff", {"--name-only", "--relative", "HEAD", "--"}, paths, seen);
  add_git_paths(project, "diff", {"--name-only", "--relative", "--cached", "--"}, paths, seen);
  add_git_paths(project, "ls-files", {"--others", "--exclude-standard"}, paths, seen);
  std::erase_if(paths, [](const std::string& p) { return p.starts_with("openspec/") || p.starts_with(".brevora/"); });
  return paths;
}

namespace {

Result<ArchiveFullResult> archive_in(const fs::WriteScope& scope, const std::string& project,
                                     const std::string& change_id, bool skip_specs, bool mark_tasks_complete) {
  if (auto finished = finish_interrupted(scope, project); !finished) return Err(finished.error());
  const std::string change_folder = layout::change(project, change_id);
  if (!is_change_id(change_id) || !fs::exists(change_folder)) {
    return Err("Change '" + change_id + "' does not exist");
  }

  const std::string today = time::format_local_now("%Y-%m-%d");
  const std::string archive_name = today + "-" + change_id;
  const std::string archive_root = layout::archive(project);
  const std::string archive_folder = fs::join(archive_root, archive_name);
  RunRecord run;
  if (!fs::exists(archive_root)) {
    if (auto made = fs::create_dir_all(scope, archive_root); !made) return Err(made.error());
    run.made_root = archive_root;
  }
  // From here on a failure rolls back what this run changed.
  auto fail = [&](std::string error) -> Result<ArchiveFullResult> {
    return Err(roll_back_run(scope, project, run, std::move(error)));
  };
  if (fs::exists(archive_folder)) return fail("Archived change '" + archive_name + "' already exists");

  const std::vector<SpecUpdate> updates =
      skip_specs ? std::vector<SpecUpdate>{} : find_spec_updates(change_folder, layout::specs(project));
  const std::string snapshot = data_folder::snapshot_path(project, archive_name);
  if (auto resolved = scope.resolve(snapshot); !resolved) return fail(resolved.error());
  auto found = find_unfinished(project, change_id);
  if (!found) return fail(found.error());
  const Snapshot prior = std::move(*found);
  // Before git lists the project's files, so that none of them is taken for a changed file.
  remove_temporaries_of_run(scope, project, change_folder, prior, updates);
  const std::string tasks_path = fs::join(change_folder, "tasks.md");
  // A snapshot without digests comes from a run of an earlier version, which
  // recovery leaves to this run: killed after it ticked the tasks, that run
  // left their text before in its snapshot, and this run starts from it.
  const bool earlier_layout = prior.unfinished && !prior.digests;
  if (earlier_layout && fs::lexists(tasks_record_path(prior.path))) {
    auto before = fs::read_bytes(tasks_record_path(prior.path));
    if (!before) return fail("Failed to read tasks.md: " + before.error());
    if (auto written = fs::replace(scope, tasks_path, *before); !written) {
      return fail("Failed to write tasks.md: " + written.error());
    }
  }

  std::vector<std::string> changed;
  for (std::string& path : collect_changed_paths(project, change_id)) {
    if (is_traceable_path(path)) changed.push_back(std::move(path));
  }
  ClassifiedFiles files = classify_files(changed);

  // Every delta spec and main spec is checked before the first write.
  auto specs = check_specs(scope, prior, updates);
  if (!specs) return fail(specs.error());

  // The merges of a run of an earlier version are undone first: check_specs
  // started from its copies. What recovery left of an undone run are the
  // records of main specs the user changed since: a run that merges keeps
  // them for its undo, one that leaves the main specs alone drops them, the
  // user's texts staying.
  Snapshot base = prior;
  if (earlier_layout) {
    if (auto undone = undo_snapshot(scope, project, prior.path); !undone) return fail(undone.error());
    base = Snapshot{};
  } else if (specs->empty() && prior.unfinished) {
    if (auto removed = remove_snapshot(scope, prior.path); !removed) return fail(removed.error());
    base = Snapshot{};
  }
  // The snapshot records the main specs before the merge and tasks.md before its tick.
  const bool tick = mark_tasks_complete && fs::exists(tasks_path);
  const bool snapshot_used = !specs->empty() || tick;
  if (snapshot_used) {
    if (auto prepared = prepare_snapshot(scope, project, base, snapshot, !specs->empty(), run); !prepared) {
      return fail(prepared.error());
    }
  }
  if (tick) {
    if (auto ticked = tick_tasks(scope, project, snapshot, tasks_path, run); !ticked) return fail(ticked.error());
  }

  ArchiveFullResult result;
  result.archived_id = archive_name;
  if (!specs->empty()) {
    const bool trace = !files.code.empty() || !files.tests.empty();
    const std::string block = trace ? generate_trace_block_dated(change_id, today, files.code, files.tests) : "";
    if (auto merged = merge_specs(scope, project, change_id, block, base, snapshot, *specs, run, result); !merged) {
      return fail(merged.error());
    }
    result.snapshot_created = true;
  }

  if (auto moved = fs::move_directory(scope, change_folder, archive_folder, archive_move_stops(project, archive_name));
      !moved) {
    // A copy that was whole before removing the source failed holds the
    // change: the archive is done, its snapshot complete.
    if (fs::lexists(archive_folder)) return Err(moved.error());
    return fail(moved.error());
  }
  // The move is on disk before the marker goes: a snapshot without its
  // marker and without its archive folder would pass for a complete one.
  // Beside the archive folder, the marker, the digests and the record of
  // tasks.md count for nothing, and the next recovery removes what a failed
  // sync or removal leaves of them.
  if (snapshot_used && durable::sync_folders({fs::parent(change_folder), archive_root})) {
    if (result.snapshot_created) {
      for (const std::string& part :
           {tasks_record_path(snapshot), before_run_folder(snapshot), digests_path(snapshot)}) {
        if (fs::lexists(part)) (void)fs::remove_entry(scope, part);
      }
      mark_finished(scope, snapshot);
    } else if (!run.snapshot.empty() && remove_snapshot(scope, snapshot)) {  // it recorded tasks.md alone
      remove_made_folders(scope, run.made_folders);
    }
  }
  // The change is archived; a marker left behind names a change that no
  // longer exists and is never read.
  (void)fs::remove_file(scope, data_folder::starting_commit_marker_path(project, change_id));
  return result;
}

}  // namespace

Result<ArchiveFullResult> archive_change_full(const Project& project, const std::string& change_id, bool skip_specs,
                                              bool mark_tasks_complete) {
  return project.shown(archive_in(project.scope(), project.root(), change_id, skip_specs, mark_tasks_complete));
}

Json to_json(const ArchiveFullResult& r) {
  Json j = Json::object();
  j["archived_id"] = r.archived_id;
  j["applied_specs"] = r.applied_specs.empty() ? Json::array() : Json(r.applied_specs);
  j["snapshot_created"] = r.snapshot_created;
  j["total_added"] = r.total_added;
  j["total_modified"] = r.total_modified;
  j["total_removed"] = r.total_removed;
  j["total_renamed"] = r.total_renamed;
  return j;
}

}  // namespace brevora::changes
