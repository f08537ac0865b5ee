#include "changes/recovery.h"

#include <sys/stat.h>

#include <optional>
#include <set>
#include <utility>

#include "changes/archive_undo.h"
#include "changes/cut_moves.h"
#include "changes/snapshot.h"
#include "util/archive_name.h"
#include "util/data_folder.h"
#include "util/fs.h"
#include "util/tree_copy.h"
#include "util/tree_removal.h"

namespace brevora::changes {

namespace {

std::string openspec_of(const std::string& project) { return fs::join(project, "openspec"); }
std::string changes_of(const std::string& project) { return fs::join(openspec_of(project), "changes"); }
std::string archive_of(const std::string& project) { return fs::join(changes_of(project), "archive"); }

enum class Way { kArchive, kUnarchive };

// Finishes every archive and unarchive move that was cut short
// (fs::finish_move): a source whose copy took its place goes, any other
// comes back to its place and its copy goes.
Result<void> finish_cut_moves(const fs::WriteScope& scope, const std::string& project) {
  // Each move cut short, found by the halves that its folders hold.
  std::set<std::pair<Way, std::string>> cut;
  auto collect = [&](const std::string& folder, Way in, Way out) {
    auto entries = fs::list_dir(folder);
    if (!entries) return;
    for (const fs::DirEntry& entry : *entries) {
      if (std::optional<std::string> id = archive_name::moving_in_id(entry.name)) cut.emplace(in, *id);
      if (std::optional<std::string> id = archive_name::moving_out_id(entry.name)) cut.emplace(out, *id);
    }
  };
  collect(archive_of(project), Way::kArchive, Way::kUnarchive);
  collect(openspec_of(project), Way::kUnarchive, Way::kArchive);
  for (const auto& [way, archived_id] : cut) {
    const std::string change_id = archive_name::change_id_of(archived_id);
    if (!fs::is_plain_name(archived_id) || !fs::is_plain_name(change_id)) continue;
    const std::string change = fs::join(changes_of(project), change_id);
    const std::string archived = fs::join(archive_of(project), archived_id);
    Result<void> finished = way == Way::kArchive
                                ? fs::finish_move(scope, change, archived, archive_move_stops(project, archived_id))
                                : fs::finish_move(scope, archived, change, unarchive_move_stops(project, archived_id));
    if (!finished) return finished;
  }
  return {};
}

// Removes every snapshot folder that has neither "unfinished" nor an archive
// folder of its name: what an interrupted undo or deletion left after its
// last step, and what a run interrupted before it wrote its marker left.
// Left in place, such a folder would be taken for the snapshot of a later
// archive of the same name.
Result<void> remove_orphaned_snapshots(const fs::WriteScope& scope, const std::string& project) {
  const std::string snapshots = fs::join(data_folder::path(project), "snapshots");
  if (!fs::lexists(snapshots)) return {};
  auto entries = fs::list_dir(snapshots);
  if (!entries) return Err(entries.error());
  if (entries->stopped_early) return Err(*entries->stopped_early);
  const std::string archive_root = archive_of(project);
  for (const fs::DirEntry& entry : *entries) {
    struct stat st;
    if (::lstat(entry.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (fs::lexists(fs::join(entry.path, kUnfinishedMarker)) || fs::lexists(fs::join(archive_root, entry.name))) {
      continue;
    }
    if (auto removed = remove_snapshot(scope, entry.path); !removed) return removed;
  }
  return {};
}

}  // namespace

Result<void> finish_archived_deletion(const fs::WriteScope& scope, const std::string& project,
                                      const std::string& archived_id, const std::string& folder) {
  if (!fs::is_plain_name(archived_id)) return {};
  const std::string snapshot = data_folder::snapshot_path(project, archived_id);
  if (fs::lexists(snapshot)) {
    if (auto removed = fs::remove_entry(scope, snapshot); !removed) return removed;
  }
  return fs::remove_entry(scope, folder);
}

Result<void> finish_change_deletion(const fs::WriteScope& scope, const std::string& project,
                                    const std::string& change_id, const std::string& folder) {
  if (fs::is_plain_name(change_id)) {
    (void)fs::remove_file(scope, data_folder::starting_commit_marker_path(project, change_id));  // may be missing
  }
  return fs::remove_entry(scope, folder);
}

Result<void> finish_interrupted(const std::string& project) {
  const fs::WriteScope scope = fs::WriteScope::project(project);
  const std::string archived_aside = data_folder::deleting_folder(project);
  const std::string changes_aside = data_folder::deleting_changes_folder(project);
  for (const std::string& way : {archived_aside, changes_aside, archive_of(project)}) {
    if (auto inside = scope.resolve(way); !inside) return Err(inside.error());
  }
  // Before the deletions and the orphaned snapshots: a source that comes
  // back to the archive brings its snapshot back into use.
  if (auto finished = finish_cut_moves(scope, project); !finished) return finished;
  if (auto entries = fs::list_dir(archived_aside)) {
    for (const fs::DirEntry& entry : *entries) {
      if (auto finished = finish_archived_deletion(scope, project, entry.name, entry.path); !finished) return finished;
    }
    (void)fs::remove_dir(scope, archived_aside);  // fails unless empty
  }
  if (auto entries = fs::list_dir(archive_of(project))) {
    for (const fs::DirEntry& entry : *entries) {
      std::optional<std::string> id = archive_name::deleting_id(entry.name);
      if (!id) continue;
      if (auto finished = finish_archived_deletion(scope, project, *id, entry.path); !finished) return finished;
    }
  }
  if (auto entries = fs::list_dir(changes_aside)) {
    for (const fs::DirEntry& entry : *entries) {
      if (auto finished = finish_change_deletion(scope, project, entry.name, entry.path); !finished) return finished;
    }
    (void)fs::remove_dir(scope, changes_aside);  // fails unless empty
  }
  if (auto entries = fs::list_dir(openspec_of(project))) {
    for (const fs::DirEntry& entry : *entries) {
      std::optional<std::string> id = data_folder::deleting_change_id(entry.name);
      if (!id) continue;
      if (auto finished = finish_change_deletion(scope, project, *id, entry.path); !finished) return finished;
    }
  }
  // After the moves are settled and the deletions done: a snapshot then
  // has its archive folder exactly when its archive was done.
  if (auto finished = finish_interrupted_archives(scope, project); !finished) return finished;
  return remove_orphaned_snapshots(scope, project);
}

}  // namespace brevora::changes
