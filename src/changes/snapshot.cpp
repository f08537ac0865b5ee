/*
 * Keeps and uses the undo snapshot of an archive. find_unfinished picks the latest marked snapshot
 * of a change that has no archive folder yet and reads its records strictly. merge_base decides
 * where a merge starts from that snapshot. restore_specs sets main specs back from the created
 * list and the saved copies, then syncs the touched folders. The write, mark and remove helpers
 * keep the on-disk order the header describes: records before texts, and the marker last on
 * removal.
 */
#include "changes/snapshot.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "changes/spec_file.h"
#include "util/archive_name.h"
#include "util/data_folder.h"
#include "util/durable.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/layout.h"
#include "util/temp_files.h"
#include "util/tree_removal.h"
#include "util/write_scope.h"

namespace brevora::changes {

namespace {

std::string marker_path(const std::string& snapshot) { return fs::join(snapshot, kUnfinishedMarker); }
std::string created_path(const std::string& snapshot) { return fs::join(snapshot, "created_specs.json"); }

// The capability names of created_specs.json, every one checked.
Result<std::vector<std::string>> read_created_list(const std::string& path) {
  // A non-array, a non-string item, or a name failing is_plain_name fails the whole list. For
  // example ["auth", "../x"] fails at the second item, so restore_specs never joins an unchecked
  // name under specs/.
  auto text = fs::read_text(path);
  if (!text) return Err("Failed to read created_specs.json: " + text.error());
  auto value = json::parse(*text);
  if (!value) return Err("Failed to parse created_specs.json: " + value.error());
  if (!value->is_array()) return Err("Failed to parse created_specs.json: " + json::invalid_type(*value, "a sequence"));
  std::vector<std::string> names;
  for (const Json& item : *value) {
    if (!item.is_string()) return Err("Failed to parse created_specs.json: " + json::invalid_type(item, "a string"));
    std::string name = item.get<std::string>();
    if (!fs::is_plain_name(name)) return Err("Failed to parse created_specs.json: invalid capability name '" + name + "'");
    names.push_back(std::move(name));
  }
  return names;
}

// The created list of a snapshot, checked; empty when there is none.
Result<std::vector<std::string>> created_names(const std::string& snapshot) {
  const std::string path = created_path(snapshot);
  // No file means the archive created no main spec, which gives an empty list rather than an
  // error.
  if (!fs::lexists(path)) return std::vector<std::string>{};
  return read_created_list(path);
}

struct SavedSpec {
  std::string capability;  // the folder's name
  std::string copy;        // <snapshot>/specs/<capability>/spec.md
};

// The saved copies of a snapshot. A folder or entry that cannot be read
// stops the restore: the snapshot holds the only earlier versions.
Result<std::vector<SavedSpec>> list_saved_specs(const std::string& snapshot_specs) {
  std::vector<SavedSpec> saved;
  // A snapshot without a specs folder saved nothing, which gives an empty list.
  if (!fs::exists(snapshot_specs)) return saved;
  auto entries = fs::list_dir(snapshot_specs);
  if (!entries) return Err(entries.error());
  // stopped_early carries the error of a listing that broke off. It is returned so that no saved
  // copy is skipped without notice.
  if (entries->stopped_early) return Err(*entries->stopped_early);
  for (const fs::DirEntry& entry : *entries) {
    struct stat st;
    // ::stat follows links, so a link to a folder counts as a folder. A stat failure fails the
    // list, while non-folders and folders without spec.md are passed over.
    if (::stat(entry.path.c_str(), &st) != 0) return Err(fs::last_os_error());
    if (!S_ISDIR(st.st_mode)) continue;
    std::string copy = fs::join(entry.path, "spec.md");
    if (fs::exists(copy)) saved.push_back({entry.name, std::move(copy)});
  }
  return saved;
}

// The snapshot folders of a change whose archive folder does not exist. A
// snapshots folder that cannot be listed whole fails: an unfinished snapshot
// missed would let a run merge into what an earlier one half merged.
Result<std::vector<fs::DirEntry>> snapshots_of(const std::string& project, const std::string& change_id) {
  std::vector<fs::DirEntry> found;
  const std::string archive_root = layout::archive(project);
  const std::string snapshots = data_folder::snapshots_folder(project);
  auto entries = fs::list_dir(snapshots);
  // A listing failure is accepted only when the snapshots folder is absent; any other failure is
  // returned.
  if (!entries) {
    if (!fs::lexists(snapshots)) return found;
    return Err(entries.error());
  }
  if (entries->stopped_early) return Err(*entries->stopped_early);
  for (fs::DirEntry& entry : *entries) {
    // Only folders whose dated name belongs to change_id are taken. An archive folder of the same
    // name means the move finished, so that snapshot is not left by an interrupted run.
    if (!archive_name::is_dated_name_of(entry.name, change_id) || !fs::is_dir(entry.path)) continue;
    if (fs::lexists(fs::join(archive_root, entry.name))) continue;  // the move was done
    found.push_back(std::move(entry));
  }
  return found;
}

}  // namespace

Result<Snapshot> read_snapshot(const std::string& path) {
  // A missing path gives a Snapshot with an empty path, the same value find_unfinished uses for
  // none.
  if (!fs::lexists(path)) return Snapshot{};
  auto created = created_names(path);
  if (!created) return Err(created.error());
  auto digests = read_digests(path);
  if (!digests) return Err(digests.error());
  return Snapshot{path, fs::lexists(marker_path(path)), std::move(*created), std::move(*digests)};
}

std::string tasks_record_path(const std::string& snapshot) { return fs::join(snapshot, "tasks.md"); }

bool lists_created(const std::vector<std::string>& created, std::string_view capability) {
  return std::find(created.begin(), created.end(), capability) != created.end();
}

Result<Snapshot> find_unfinished(const std::string& project, const std::string& change_id) {
  auto snapshots = snapshots_of(project, change_id);
  if (!snapshots) return Err(snapshots.error());
  std::string latest;
  for (const fs::DirEntry& entry : *snapshots) {
    // The latest is chosen by plain string comparison of names. Because latest starts empty, any
    // marked name beats it, and no marked name leaves it empty.
    if (fs::lexists(marker_path(entry.path)) && entry.name > latest) latest = entry.name;
  }
  if (latest.empty()) return Snapshot{};
  auto snapshot = read_snapshot(data_folder::snapshot_path(project, latest));
  if (!snapshot) return snapshot;
  // Whatever the run restores from it, it lists whole first.
  if (auto saved = list_saved_specs(fs::join(snapshot->path, "specs")); !saved) return Err(saved.error());
  return snapshot;
}

std::string copy_folder(const std::string& snapshot, const SpecUpdate& update) {
  // The copy is named after the folder holding the target spec, which is the name restore_specs
  // later joins under specs/ when it writes the copy back.
  return fs::join(fs::join(snapshot, "specs"), fs::file_name(fs::parent(update.target_path)));
}

MergeBase merge_base(const Snapshot& snapshot, const SpecUpdate& update) {
  // Only an unfinished snapshot without digests changes the base, because the next archive undoes
  // it before merging. For example, one listing "auth" as created gives {false, ""}, and one
  // holding specs/auth/spec.md gives {true, that copy}.
  if (snapshot.unfinished && !snapshot.digests) {
    if (lists_created(snapshot.created, update.capability)) return {false, ""};
    std::string copy = fs::join(copy_folder(snapshot.path, update), "spec.md");
    if (fs::lexists(copy)) return {true, copy};
  }
  // Otherwise an existing main spec merges from itself, and a missing one from the empty text.
  return {update.exists, update.exists ? update.target_path : ""};
}

Result<void> restore_specs(const fs::WriteScope& scope, const std::string& project, const std::string& snapshot,
                           const std::vector<SpecUpdate>& keep) {
  // Kept updates are matched two ways: created-list entries by capability, and saved copies by the
  // name of the target's folder, as copy_folder names them.
  std::set<std::string> kept_names, kept_folders;
  for (const SpecUpdate& update : keep) {
    kept_names.insert(update.capability);
    kept_folders.insert(fs::file_name(fs::parent(update.target_path)));
  }
  const std::string specs = layout::specs(project);
  // openspec/ and specs/ are synced too, because removing or recreating capability folders changes
  // their entries.
  std::vector<std::string> changed{layout::openspec(project), specs};
  // Both the saved copies and the whole created list are read before the first removal, so a bad
  // record fails with nothing changed.
  auto saved = list_saved_specs(fs::join(snapshot, "specs"));
  if (!saved) return Err(saved.error());
  if (const std::string list = created_path(snapshot); fs::exists(list)) {
    auto created = read_created_list(list);
    if (!created) return Err(created.error());
    for (const std::string& capability : *created) {
      std::string folder = fs::join(specs, capability);
      if (kept_names.contains(capability)) continue;
      // Created specs are removed before copies are written back. A failure stops here, and
      // earlier removals stay.
      if (auto removed = remove_spec_folder(scope, folder); !removed) {
        return Err("Failed to delete created spec " + capability + ": " + removed.error());
      }
    }
  }
  for (const SavedSpec& spec : *saved) {
    if (kept_folders.contains(spec.capability)) continue;
    std::string folder = fs::join(specs, spec.capability);
    // The copy is read as bytes and rewritten unchanged through write_spec_file.
    auto copy = fs::read_bytes(spec.copy);
    if (!copy) return Err("Failed to restore spec " + spec.capability + ": " + copy.error());
    // A folder removed since comes back together with its spec.
    if (auto restored = write_spec_file(scope, fs::join(folder, "spec.md"), *copy,
                                        "Failed to restore spec " + spec.capability + ": ");
        !restored) {
      return restored;
    }
    // A main spec that is a link was written where the link leads.
    auto at = scope.reach(fs::join(folder, "spec.md"));
    // When reach fails, the plain folder is synced instead.
    changed.push_back(at ? fs::parent(*at) : folder);
  }
  // Every caller removes records of the snapshot next, which a power cut
  // must not keep without the specs they were restored to.
  return durable::sync_folders(changed, durable::Missing::kSkipped);  // specs/ may be gone since the archive
}

Result<void> check_records(const std::string& snapshot) {
  // Reads the same records, in the same way, as restore_specs, but changes nothing.
  if (auto created = created_names(snapshot); !created) return Err(created.error());
  if (auto saved = list_saved_specs(fs::join(snapshot, "specs")); !saved) return Err(saved.error());
  return {};
}

Result<void> write_created_list(const fs::WriteScope& scope, const std::string& snapshot,
                                const std::vector<std::string>& created, const std::vector<std::string>& on_disk) {
  // Equal lists need no write. For example, created {} against on_disk {"auth"} removes the file,
  // and {"auth","api"} against {"auth"} rewrites it whole.
  if (created == on_disk) return {};
  const std::string path = created_path(snapshot);
  Result<void> written;
  if (!created.empty()) {
    Json list = Json::array();
    for (const std::string& capability : created) list.push_back(capability);
    written = fs::replace(scope, path, json::compact(list));
  } else if (fs::lexists(path)) {
    written = fs::remove_file(scope, path);
  }
  if (!written) return Err("Failed to write created_specs.json: " + written.error());
  return {};
}

Result<void> mark_unfinished(const fs::WriteScope& scope, const std::string& snapshot) {
  // An existing marker is left as it is, so calling again writes nothing.
  if (fs::lexists(marker_path(snapshot))) return {};
  return fs::replace(scope, marker_path(snapshot), "");
}

void mark_finished(const fs::WriteScope& scope, const std::string& snapshot) {
  (void)fs::remove_file(scope, marker_path(snapshot));
}

Result<void> remove_snapshot(const fs::WriteScope& scope, const std::string& snapshot) {
  // The marker is removed after every record, so a removal cut short leaves a snapshot still
  // marked unfinished rather than one that looks complete with records missing. Parts already gone
  // are skipped, so a rerun resumes.
  for (const std::string& part : {fs::join(snapshot, "specs"), created_path(snapshot), tasks_record_path(snapshot),
                                  before_run_folder(snapshot), digests_path(snapshot), marker_path(snapshot)}) {
    if (!fs::lexists(part)) continue;
    if (auto removed = fs::remove_entry(scope, part); !removed) return removed;
  }
  return fs::remove_entry(scope, snapshot);
}

Result<void> undo_snapshot(const fs::WriteScope& scope, const std::string& project, const std::string& snapshot) {
  // A restore failure returns before any removal, so the records stay for a later undo.
  if (auto restored = restore_specs(scope, project, snapshot); !restored) return restored;
  return remove_snapshot(scope, snapshot);
}

Result<void> undo_unfinished(const fs::WriteScope& scope, const std::string& project,
                                 const std::string& change_id) {
  // A change_id that is not a plain name is treated as having no snapshot, and nothing is read.
  if (!fs::is_plain_name(change_id)) return {};
  auto unfinished = find_unfinished(project, change_id);
  if (!unfinished) return Err(unfinished.error());
  if (unfinished->path.empty()) return {};
  // A snapshot with digests is removed without a restore; one without digests is restored first.
  if (unfinished->digests) return remove_snapshot(scope, unfinished->path);
  return undo_snapshot(scope, project, unfinished->path);
}

void remove_temporaries(const fs::WriteScope& scope, const std::string& folder, std::string_view file_name) {
  // Each abandoned path is removed on its own; a failure skips that path and the loop goes on.
  temp_files::for_each_abandoned(folder, file_name,
                                 [&](const std::string& path) { (void)fs::remove_entry(scope, path); });
}

}  // namespace brevora::changes
