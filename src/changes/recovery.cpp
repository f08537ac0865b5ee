#include "changes/recovery.h"

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "changes/archive_undo.h"
#include "changes/cut_moves.h"
#include "changes/snapshot.h"
#include "changes/unarchive_record.h"
#include "util/archive_name.h"
#include "util/data_folder.h"
#include "util/fs.h"
#include "util/layout.h"
#include "util/temp_files.h"
#include "util/tree_copy.h"
#include "util/tree_removal.h"

namespace brevora::changes {

namespace {


// The failure of a step of recovery on `path`: the path, then the I/O
// error's text. Any other failure (a refusal of a link) names its path itself.
Error about(const std::string& path, const Error& error) {
  if (error.os_error() == 0) return error;
  return Error(path + ": " + error);
}

// Nothing at the path, or no folder on the way to it.
bool is_missing(const Error& error) { return error.os_error() == ENOENT || error.os_error() == ENOTDIR; }

// The entries of the folder `folder`, none when it is missing. A listing
// that fails or stops part way fails: what it did not show would be passed over.
Result<std::vector<fs::DirEntry>> entries_of(const std::string& folder) {
  auto entries = fs::list_dir(folder);
  if (!entries) {
    if (is_missing(entries.error())) return std::vector<fs::DirEntry>{};
    return Err(about(folder, entries.error()));
  }
  if (entries->stopped_early) return Err(about(folder, *entries->stopped_early));
  return std::move(entries->entries);
}

// Whether anything, a link included, is at `path`. Fails when that cannot be
// told: taken for missing, it would let a record that is still needed go.
Result<bool> present(const std::string& path) {
  if (auto ok = fs::check_path(path); !ok) return Err(ok.error());
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) return true;
  Error error = fs::last_os_error();
  if (is_missing(error)) return false;
  return Err(about(path, error));
}

// Removes the empty folder `folder`; one that is missing, or that is not
// empty, stays without an error.
Result<void> remove_if_empty(const fs::WriteScope& scope, const std::string& folder) {
  auto removed = fs::remove_dir(scope, folder);
  if (removed || is_missing(removed.error()) || removed.error().os_error() == ENOTEMPTY ||
      removed.error().already_exists()) {
    return {};
  }
  return Err(about(folder, removed.error()));
}

// The folders outside the archive where the halves of moves and the changes
// being deleted across file systems wait: openspec/, and openspec/changes/
// where that is a file system of its own (cut_moves.h). Both are looked in,
// whatever the layout is now.
std::vector<std::string> waiting_folders(const std::string& project) {
  return {layout::openspec(project), layout::changes(project)};
}

enum class Way { kArchive, kUnarchive };

// Finishes every archive and unarchive move that was cut short
// (fs::finish_move): a source whose copy took its place goes, any other
// comes back to its place and its copy goes.
Result<void> finish_cut_moves(const fs::WriteScope& scope, const std::string& project) {
  // Each move cut short, found by the halves that its folders hold, with the
  // waiting folder where its half outside the archive lies ("": none found).
  std::map<std::pair<Way, std::string>, std::string> cut;
  auto collect = [&](const std::string& folder, bool in_archive) -> Result<void> {
    auto entries = entries_of(folder);
    if (!entries) return Err(entries.error());
    for (const fs::DirEntry& entry : *entries) {
      std::optional<std::string> in = archive_name::moving_in_id(entry.name);
      std::optional<std::string> out = archive_name::moving_out_id(entry.name);
      if (!in && !out) continue;
      // A copy comes in where it is made: in the archive for an archive.
      const Way way = (in.has_value() == in_archive) ? Way::kArchive : Way::kUnarchive;
      std::string& waiting = cut[{way, in ? *in : *out}];
      if (!in_archive) waiting = folder;
    }
    return {};
  };
  if (auto collected = collect(layout::archive(project), true); !collected) return collected;
  for (const std::string& folder : waiting_folders(project)) {
    if (auto collected = collect(folder, false); !collected) return collected;
  }
  for (const auto& [move, found_in] : cut) {
    const auto& [way, archived_id] = move;
    const std::string change_id = archive_name::change_id_of(archived_id);
    if (!fs::is_plain_name(archived_id) || !fs::is_plain_name(change_id)) continue;
    const std::string waiting = found_in.empty() ? waiting_folder(project) : found_in;
    const std::string change = fs::join(layout::changes(project), change_id);
    const std::string archived = fs::join(layout::archive(project), archived_id);
    Result<void> finished =
        way == Way::kArchive
            ? fs::finish_move(scope, change, archived, archive_move_stops(project, archived_id, waiting))
            : fs::finish_move(scope, archived, change, unarchive_move_stops(project, archived_id, waiting));
    if (!finished) return Err(about(way == Way::kArchive ? change : archived, finished.error()));
  }
  return {};
}

// Finishes or takes back each unarchive that recorded its start
// (unarchive_record.h): beside its archive folder the folder never moved and
// the record goes; without it the folder is back in openspec/changes/, and
// its specs are restored from the snapshot, which then goes. Before the
// orphaned snapshots: such a snapshot has no archive folder either.
Result<void> finish_unarchives(const fs::WriteScope& scope, const std::string& project) {
  auto snapshots = entries_of(data_folder::snapshots_folder(project));
  if (!snapshots) return Err(snapshots.error());
  for (const fs::DirEntry& snapshot : *snapshots) {
    remove_temporaries(scope, snapshot.path, kUnarchivingMarker);  // a record cut while it was written
    auto begun = present(unarchiving_path(snapshot.path));
    if (!begun) return Err(begun.error());
    if (!*begun) continue;
    auto archived = present(fs::join(layout::archive(project), snapshot.name));
    if (!archived) return Err(archived.error());
    Result<void> done = *archived ? drop_unarchiving(scope, snapshot.path) : undo_snapshot(scope, project, snapshot.path);
    if (!done) return Err(about(snapshot.path, done.error()));
  }
  return {};
}

// Removes what interrupted builds and removals of capability folders left
// in openspec/specs/ under temporary names (spec_file.h), which no listing
// shows and no later write of another capability finds: a removal whose
// rename reached the disk and whose removals inside did not leaves one.
Result<void> remove_spec_temporaries(const fs::WriteScope& scope, const std::string& project) {
  const std::string specs = layout::specs(project);
  auto swept = temp_files::remove_each_abandoned(specs, [&](const std::string& path) -> Result<void> {
    if (auto removed = fs::remove_entry(scope, path); !removed) return Err(about(path, removed.error()));
    return {};
  });
  if (!swept) return Err(about(specs, swept.error()));
  return {};
}

// Removes every snapshot folder that has neither "unfinished" nor an archive
// folder of its name: what an interrupted undo or deletion left after its
// last step, and what a run interrupted before it wrote its marker left.
// Left in place, such a folder would be taken for the snapshot of a later
// archive of the same name.
Result<void> remove_orphaned_snapshots(const fs::WriteScope& scope, const std::string& project) {
  const std::string snapshots = data_folder::snapshots_folder(project);
  auto entries = entries_of(snapshots);
  if (!entries) return Err(entries.error());
  const std::string archive_root = layout::archive(project);
  for (const fs::DirEntry& entry : *entries) {
    struct stat st;
    if (::lstat(entry.path.c_str(), &st) != 0) {
      Error error = fs::last_os_error();
      if (is_missing(error)) continue;
      return Err(about(entry.path, error));
    }
    if (!S_ISDIR(st.st_mode)) continue;
    bool needed = false;
    for (const std::string& keeps : {fs::join(entry.path, kUnfinishedMarker), fs::join(archive_root, entry.name)}) {
      auto there = present(keeps);
      if (!there) return Err(there.error());
      needed = needed || *there;
    }
    if (needed) continue;
    if (auto removed = remove_snapshot(scope, entry.path); !removed) return Err(about(entry.path, removed.error()));
  }
  return {};
}

// How the second half of a deletion answers a failure: with the I/O error's
// own text when the deletion runs it, naming the path when recovery does.
enum class Answer { kPlain, kNamed };

Result<void> finish_archived_deletion(const fs::WriteScope& scope, const std::string& project,
                                      const std::string& archived_id, const std::string& folder, Answer answer) {
  auto failed = [&](const std::string& path, const Error& error) {
    return Err(answer == Answer::kNamed ? about(path, error) : error);
  };
  if (!fs::is_plain_name(archived_id)) return {};
  const std::string snapshot = data_folder::snapshot_path(project, archived_id);
  auto there = present(snapshot);
  if (!there) return Err(there.error());
  if (*there) {
    if (auto removed = fs::remove_entry(scope, snapshot); !removed) return failed(snapshot, removed.error());
  }
  if (auto removed = fs::remove_entry(scope, folder); !removed) return failed(folder, removed.error());
  return {};
}

Result<void> finish_change_deletion(const fs::WriteScope& scope, const std::string& project,
                                    const std::string& change_id, const std::string& folder, Answer answer) {
  auto failed = [&](const std::string& path, const Error& error) {
    return Err(answer == Answer::kNamed ? about(path, error) : error);
  };
  if (fs::is_plain_name(change_id)) {
    const std::string marker = data_folder::starting_commit_marker_path(project, change_id);
    if (auto removed = fs::remove_file(scope, marker); !removed && !is_missing(removed.error())) {
      return failed(marker, removed.error());
    }
  }
  if (auto removed = fs::remove_entry(scope, folder); !removed) return failed(folder, removed.error());
  return {};
}

// Finishes every deletion that was interrupted after its rename: the
// archived changes and the changes in progress in their deletions' folders
// and under their leftover names beside the archive and in the waiting folders.
Result<void> finish_deletions(const fs::WriteScope& scope, const std::string& project) {
  const std::string archived_aside = data_folder::deleting_folder(project);
  auto archived = entries_of(archived_aside);
  if (!archived) return Err(archived.error());
  for (const fs::DirEntry& entry : *archived) {
    if (auto finished = finish_archived_deletion(scope, project, entry.name, entry.path, Answer::kNamed); !finished)
      return finished;
  }
  if (auto removed = remove_if_empty(scope, archived_aside); !removed) return removed;
  auto beside = entries_of(layout::archive(project));
  if (!beside) return Err(beside.error());
  for (const fs::DirEntry& entry : *beside) {
    std::optional<std::string> id = archive_name::deleting_id(entry.name);
    if (!id) continue;
    if (auto finished = finish_archived_deletion(scope, project, *id, entry.path, Answer::kNamed); !finished)
      return finished;
  }
  const std::string changes_aside = data_folder::deleting_changes_folder(project);
  auto changes = entries_of(changes_aside);
  if (!changes) return Err(changes.error());
  for (const fs::DirEntry& entry : *changes) {
    if (auto finished = finish_change_deletion(scope, project, entry.name, entry.path, Answer::kNamed); !finished)
      return finished;
  }
  if (auto removed = remove_if_empty(scope, changes_aside); !removed) return removed;
  for (const std::string& folder : waiting_folders(project)) {
    auto entries = entries_of(folder);
    if (!entries) return Err(entries.error());
    for (const fs::DirEntry& entry : *entries) {
      std::optional<std::string> id = data_folder::deleting_change_id(entry.name);
      if (!id) continue;
      if (auto finished = finish_change_deletion(scope, project, *id, entry.path, Answer::kNamed); !finished)
        return finished;
    }
  }
  return {};
}

}  // namespace

Result<void> finish_archived_deletion(const fs::WriteScope& scope, const std::string& project,
                                      const std::string& archived_id, const std::string& folder) {
  return finish_archived_deletion(scope, project, archived_id, folder, Answer::kPlain);
}

Result<void> finish_change_deletion(const fs::WriteScope& scope, const std::string& project,
                                    const std::string& change_id, const std::string& folder) {
  return finish_change_deletion(scope, project, change_id, folder, Answer::kPlain);
}

Result<void> finish_interrupted(const Project& project) {
  return project.shown(finish_interrupted(project.scope(), project.root()));
}

Result<void> finish_interrupted(const fs::WriteScope& scope, const std::string& project) {
  for (const std::string& way :
       {data_folder::deleting_folder(project), data_folder::deleting_changes_folder(project), layout::archive(project)}) {
    if (auto inside = scope.resolve(way); !inside) return Err(inside.error());
  }
  // Each step stops recovery at its first failure, so nothing is removed
  // on what a failed step did not see. The cut moves come first: a source
  // that comes back to the archive brings its snapshot back into use.
  if (auto finished = finish_cut_moves(scope, project); !finished) return finished;
  if (auto finished = finish_unarchives(scope, project); !finished) return finished;
  if (auto finished = finish_deletions(scope, project); !finished) return finished;
  // After the moves are settled and the deletions done: a snapshot then
  // has its archive folder exactly when its archive was done.
  if (auto finished = finish_interrupted_archives(scope, project); !finished) return finished;
  if (auto removed = remove_spec_temporaries(scope, project); !removed) return removed;
  return remove_orphaned_snapshots(scope, project);
}

}  // namespace brevora::changes
