#include "changes/unarchive.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "changes/cut_moves.h"
#include "changes/recovery.h"
#include "changes/snapshot.h"
#include "changes/unarchive_record.h"
#include "util/archive_name.h"
#include "util/data_folder.h"
#include "util/durable.h"
#include "util/fs.h"
#include "util/layout.h"
#include "util/tree_copy.h"
#include "util/write_scope.h"

namespace brevora::changes {

namespace {


std::string archive_folder_of(const std::string& project, const std::string& archived_id) {
  return fs::join(layout::archive(project), archived_id);
}

std::string snapshot_folder_of(const std::string& project, const std::string& archived_id) {
  return data_folder::snapshot_path(project, archived_id);
}

bool status_readable(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// An id that can name a folder of the archive: a leftover of a deletion or
// a half of a move names none.
bool is_archived_id(std::string_view archived_id) {
  return fs::is_plain_name(archived_id) && !archive_name::is_hidden(archived_id);
}

// Answers `moved_to` once the rename of `folder` to it is on disk: what is
// removed from the moved folder afterwards must never show at its old place.
Result<std::string> on_disk(const std::string& folder, const std::string& moved_to) {
  if (auto synced = durable::sync_folders({fs::parent(folder), fs::parent(moved_to)}); !synced) {
    return Err(synced.error());
  }
  return moved_to;
}

// Makes the folder `folder` with its missing parents, each new name on disk
// in the folder above it: a folder renamed into it afterwards must never be
// on disk in a folder that is not.
Result<void> make_folder_on_disk(const fs::WriteScope& scope, const std::string& folder) {
  std::vector<std::string> above_new;
  for (std::string f = folder; !f.empty() && f != "/" && !fs::lexists(f); f = fs::parent(f)) {
    above_new.push_back(fs::parent(f));
  }
  if (auto made = fs::create_dir_all(scope, folder); !made) return made;
  return durable::sync_folders(above_new);
}

// Moves `folder` in one rename to `aside` (whose folder is made when
// missing) or, when that lies on another file system, to `beside`, and
// answers where it went.
Result<std::string> move_aside(const fs::WriteScope& scope, const std::string& folder, const std::string& aside,
                               const std::string& beside) {
  if (make_folder_on_disk(scope, fs::parent(aside))) {
    auto moved = fs::rename(scope, folder, aside);
    if (moved) return on_disk(folder, aside);
    if (!moved.error().is_cross_device()) return Err(moved.error());
  }
  if (auto moved = fs::rename(scope, folder, beside); !moved) return Err(moved.error());
  return on_disk(folder, beside);
}

// Moves an archive folder out of the archive in one rename, to the data
// folder or, across file systems, to a leftover name beside it.
Result<std::string> move_out_of_archive(const fs::WriteScope& scope, const std::string& project,
                                        const std::string& archived_id, const std::string& folder) {
  return move_aside(scope, folder, fs::join(data_folder::deleting_folder(project), archived_id),
                    fs::join(fs::parent(folder), archive_name::deleting_name(archived_id)));
}

// Moves a change folder out of openspec/changes/ in one rename, to the data
// folder or, across file systems, to a leftover name in the waiting folder
// (cut_moves.h).
Result<std::string> move_out_of_changes(const fs::WriteScope& scope, const std::string& project,
                                        const std::string& change_id, const std::string& folder) {
  return move_aside(scope, folder, fs::join(data_folder::deleting_changes_folder(project), change_id),
                    fs::join(waiting_folder(project), data_folder::deleting_change_name(change_id)));
}

// Fails with the refusal of the first of `ways` that leads out of the
// project through a link.
Result<void> stays_inside(const fs::WriteScope& scope, std::initializer_list<std::string> ways) {
  for (const std::string& way : ways) {
    if (auto resolved = scope.resolve(way); !resolved) return Err(resolved.error());
  }
  return {};
}

// Fails with the refusal of the first place that a restore of `archived_id`
// would reach through a link leading out of the project: the deletions'
// folder, the changes' and the archive's folders, the snapshot and, when
// there is one, the main specs it restores.
Result<void> restore_stays_inside(const fs::WriteScope& scope, const std::string& project,
                                  const std::string& archived_id) {
  const std::string snapshot = snapshot_folder_of(project, archived_id);
  const std::string specs = layout::specs(project);
  const std::string archive_root = layout::archive(project);
  if (auto inside = stays_inside(scope, {data_folder::deleting_folder(project), archive_root, snapshot}); !inside)
    return inside;
  if (!status_readable(snapshot)) return {};
  if (auto inside = stays_inside(scope, {specs}); !inside) return inside;
  if (auto copies = fs::list_dir(fs::join(snapshot, "specs"))) {
    for (const fs::DirEntry& copy : *copies) {
      if (!fs::is_plain_name(copy.name)) continue;
      if (auto resolved = scope.resolve(fs::join(fs::join(specs, copy.name), "spec.md")); !resolved)
        return Err(resolved.error());
    }
  }
  return {};
}

Result<std::string> unarchive_in(const fs::WriteScope& scope, const std::string& project,
                                 const std::string& archived_id) {
  if (auto finished = finish_interrupted(scope, project); !finished) return Err(finished.error());
  const std::string archive_folder = archive_folder_of(project, archived_id);
  const std::string change_id = archive_name::change_id_of(archived_id);
  if (!is_archived_id(archived_id) || !fs::is_plain_name(change_id) || !status_readable(archive_folder)) {
    return Err("Archived change '" + archived_id + "' does not exist");
  }
  const std::string change_folder = fs::join(layout::changes(project), change_id);
  if (fs::lexists(change_folder)) {
    return Err("Change '" + change_id + "' already exists. Please rename or delete it first.");
  }
  for (const std::string& end : {archive_folder, change_folder}) {
    if (auto resolved = scope.resolve(fs::parent(end)); !resolved) return Err(resolved.error());
  }
  // The snapshot is the undo record. It first records that the unarchive
  // has begun; then the folder goes back, then the specs, then the snapshot.
  // A kill or a failure before the move leaves the item as the archive left
  // it (recovery takes the record away), one after it a change whose specs
  // the next command restores: never restored specs beside an archived item.
  const std::string snapshot = snapshot_folder_of(project, archived_id);
  if (auto inside = restore_stays_inside(scope, project, archived_id); !inside) return Err(inside.error());
  const bool undo = status_readable(snapshot);
  if (undo) {
    if (auto readable = check_records(snapshot); !readable) return Err(readable.error());
    if (auto begun = mark_unarchiving(scope, snapshot); !begun) return Err(begun.error());
  }
  if (auto moved = fs::move_directory(scope, archive_folder, change_folder, unarchive_move_stops(project, archived_id));
      !moved) {
    if (undo && fs::lexists(archive_folder)) (void)drop_unarchiving(scope, snapshot);  // else recovery does
    return Err(moved.error());
  }
  // The folder is back on disk before the specs are set back.
  if (auto synced = durable::sync_folders({fs::parent(archive_folder), fs::parent(change_folder)}); !synced) {
    return Err(synced.error());
  }
  if (undo) {
    if (auto restored = undo_snapshot(scope, project, snapshot); !restored) return Err(restored.error());
  }
  return change_id;
}

Result<void> delete_change_in(const fs::WriteScope& scope, const std::string& project, const std::string& change_id) {
  if (change_id == "archive") return Err("Cannot delete the archive directory");
  if (auto finished = finish_interrupted(scope, project); !finished) return finished;
  if (auto undone = undo_unfinished(scope, project, change_id); !undone) return undone;
  const std::string folder = fs::join(layout::changes(project), change_id);
  if (!fs::is_plain_name(change_id) || !status_readable(folder)) return Err("Change '" + change_id + "' not found");
  if (!fs::is_dir(folder)) return Err("'" + change_id + "' is not a directory");
  // The change leaves openspec/changes/ in one step, so that no kill leaves
  // part of it listed (and archivable); its marker goes before the folder.
  if (auto resolved = scope.resolve(fs::parent(folder)); !resolved) return Err(resolved.error());
  auto aside = move_out_of_changes(scope, project, change_id, folder);
  if (!aside) return Err(aside.error());
  if (auto finished = finish_change_deletion(scope, project, change_id, *aside); !finished) return finished;
  (void)fs::remove_dir(scope, data_folder::deleting_changes_folder(project));  // fails unless empty
  return {};
}

Result<void> delete_archived_in(const fs::WriteScope& scope, const std::string& project,
                                const std::string& archived_id) {
  if (auto finished = finish_interrupted(scope, project); !finished) return finished;
  const std::string folder = archive_folder_of(project, archived_id);
  if (!is_archived_id(archived_id) || !status_readable(folder)) {
    return Err("Archived item '" + archived_id + "' not found");
  }
  if (!fs::is_dir(folder)) return Err("'" + archived_id + "' is not a directory");
  // The item leaves the archive in one step; its snapshot goes before the
  // folder that names it. Left behind, the snapshot would be taken for the
  // snapshot of a later archive of the same change on the same day, whose
  // restore would set specs back to this archive's copies.
  if (auto resolved = scope.resolve(fs::parent(folder)); !resolved) return Err(resolved.error());
  if (auto inside = stays_inside(scope, {data_folder::snapshots_folder(project)}); !inside) return inside;
  auto aside = move_out_of_archive(scope, project, archived_id, folder);
  if (!aside) return Err(aside.error());
  if (auto finished = finish_archived_deletion(scope, project, archived_id, *aside); !finished) return finished;
  (void)fs::remove_dir(scope, data_folder::deleting_folder(project));  // fails unless empty
  return {};
}

}  // namespace

// Each reaches the project through the folder `project` holds, and names it
// in its answers as the user gave it.

Result<std::string> unarchive_change(const Project& project, const std::string& archived_id) {
  return project.shown(unarchive_in(project.scope(), project.root(), archived_id));
}

bool can_unarchive(const Project& project, const std::string& archived_id) {
  return is_archived_id(archived_id) && fs::is_dir(archive_folder_of(project.root(), archived_id)) &&
         restore_stays_inside(project.scope(), project.root(), archived_id);
}

Result<void> delete_change(const Project& project, const std::string& change_id) {
  return project.shown(delete_change_in(project.scope(), project.root(), change_id));
}

Result<void> delete_archived(const Project& project, const std::string& archived_id) {
  return project.shown(delete_archived_in(project.scope(), project.root(), archived_id));
}

}  // namespace brevora::changes
