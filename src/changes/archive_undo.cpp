#include "changes/archive_undo.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "changes/run_digests.h"
#include "changes/snapshot.h"
#include "changes/spec_file.h"
#include "util/archive_name.h"
#include "util/data_folder.h"
#include "util/digest.h"
#include "util/durable.h"
#include "util/fs.h"
#include "util/layout.h"
#include "util/tree_removal.h"

namespace brevora::changes {

namespace {

// A file's bytes, or none when nothing is there.
using Text = std::optional<std::string>;

Result<Text> read_if_there(const std::string& path) {
  if (!fs::lexists(path)) return Text{};
  auto bytes = fs::read_bytes(path);
  if (!bytes) return Err(bytes.error());
  return Text(std::move(*bytes));
}

// True when `now` is the text whose digest is `written`.
bool holds_written(const Text& now, const std::string& written) {
  return now && digest::sha256_hex(*now) == written;
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Sets tasks.md back to the tasks record where it still holds the ticked text.
Result<void> undo_tick(const fs::WriteScope& scope, const std::string& project, const std::string& snapshot,
                       const RunDigests& digests, std::vector<std::string>& changed) {
  const std::string record = tasks_record_path(snapshot);
  if (!digests.tasks || !fs::lexists(record)) return {};
  const std::string change_id = archive_name::change_id_of(fs::file_name(snapshot));
  if (!fs::is_plain_name(change_id)) return {};
  const std::string change = layout::change(project, change_id);
  const std::string tasks = fs::join(change, "tasks.md");
  remove_temporaries(scope, change, "tasks.md");
  auto now = read_if_there(tasks);
  if (!now) return Err("Failed to read tasks.md: " + now.error());
  auto before = fs::read_bytes(record);
  if (!before) return Err("Failed to read tasks.md: " + before.error());
  if (*now == *before || !holds_written(*now, *digests.tasks)) return {};
  if (auto written = fs::replace(scope, tasks, *before); !written) {
    return Err("Failed to write tasks.md: " + written.error());
  }
  changed.push_back(change);
  return {};
}

// Sets the main spec of `capability` back to its text before the run where
// it still holds the run's text; answers whether the user's text stands
// there instead. A capability with no record was never written.
Result<bool> undo_spec(const fs::WriteScope& scope, const std::string& project, const Snapshot& snapshot,
                       const std::string& capability, const std::string& written, std::vector<std::string>& changed) {
  const std::string folder = fs::join(layout::specs(project), capability);
  const std::string main = fs::join(folder, "spec.md");
  // What a write of the run that was cut short left: a temporary spec, or a
  // new capability's folder being built.
  remove_temporaries(scope, layout::specs(project), capability);
  remove_temporaries(scope, folder, "spec.md");
  Text before;
  if (is_kept(*snapshot.digests, capability)) {
    auto text = read_if_there(before_run_path(snapshot.path, capability));
    if (!text) return Err("Failed to restore spec " + capability + ": " + text.error());
    before = std::move(*text);
  } else if (const std::string copy = fs::join(fs::join(fs::join(snapshot.path, "specs"), capability), "spec.md");
             fs::lexists(copy)) {
    auto text = fs::read_bytes(copy);
    if (!text) return Err("Failed to restore spec " + capability + ": " + text.error());
    before = std::move(*text);
  } else if (!lists_created(snapshot.created, capability)) {
    return false;
  }
  auto now = read_if_there(main);
  if (!now) return Err("Failed to restore spec " + capability + ": " + now.error());
  if (*now == before) return false;
  if (!holds_written(*now, written)) return true;
  if (before) {
    if (auto restored = write_spec_file(scope, main, *before, "Failed to restore spec " + capability + ": ");
        !restored) {
      return Err(restored.error());
    }
    auto at = scope.reach(main);  // a main spec that is a link was written where it leads
    changed.push_back(at ? fs::parent(*at) : folder);
  } else if (auto removed = remove_spec_folder(scope, folder); !removed) {
    return Err("Failed to delete created spec " + capability + ": " + removed.error());
  }
  changed.push_back(layout::specs(project));
  return false;
}

// Keeps, of the snapshot's records, those of the capabilities in `kept`
// alone, and the digests naming them; removes the snapshot when none is left.
Result<void> keep_records_of(const fs::WriteScope& scope, const Snapshot& snapshot,
                             const std::vector<std::string>& kept) {
  bool any = false;
  const std::string copies = fs::join(snapshot.path, "specs");
  if (auto entries = fs::list_dir(copies)) {
    if (entries->stopped_early) return Err(*entries->stopped_early);
    for (const fs::DirEntry& entry : *entries) {
      if (contains(kept, entry.name)) {
        any = true;
        continue;
      }
      if (auto removed = fs::remove_entry(scope, entry.path); !removed) return removed;
    }
  } else if (fs::lexists(copies)) {
    return Err(entries.error());
  }
  std::vector<std::string> created;
  for (const std::string& name : snapshot.created) {
    if (contains(kept, name)) created.push_back(name);
  }
  any = any || !created.empty();
  if (auto listed = write_created_list(scope, snapshot.path, created, snapshot.created); !listed) return listed;
  for (const std::string& part : {tasks_record_path(snapshot.path), before_run_folder(snapshot.path)}) {
    if (!fs::lexists(part)) continue;
    if (auto removed = fs::remove_entry(scope, part); !removed) return removed;
  }
  if (!any) return remove_snapshot(scope, snapshot.path);
  RunDigests left;
  for (const std::string& name : kept) {
    bool recorded = contains(created, name) || fs::lexists(fs::join(copies, name));
    if (recorded && !contains(left.kept, name)) left.kept.push_back(name);
  }
  if (auto written = write_digests(scope, snapshot.path, left); !written) return written;
  return durable::sync_folders({snapshot.path});
}

// Takes out of a snapshot whose archive was done what only an unfinished run
// needs; one that recorded tasks.md alone goes.
Result<void> finish_done_snapshot(const fs::WriteScope& scope, const std::string& snapshot) {
  const std::string marker = fs::join(snapshot, kUnfinishedMarker);
  const std::vector<std::string> run_parts{tasks_record_path(snapshot), before_run_folder(snapshot),
                                           digests_path(snapshot), marker};
  if (std::none_of(run_parts.begin(), run_parts.end(), [](const std::string& p) { return fs::lexists(p); })) {
    return {};
  }
  if (!fs::lexists(fs::join(snapshot, "specs")) && !fs::lexists(fs::join(snapshot, "created_specs.json"))) {
    return remove_snapshot(scope, snapshot);
  }
  for (const std::string& part : run_parts) {
    if (!fs::lexists(part)) continue;
    if (auto removed = fs::remove_entry(scope, part); !removed) return removed;
  }
  return {};
}

}  // namespace

Result<void> undo_interrupted_archive(const fs::WriteScope& scope, const std::string& project,
                                      const std::string& snapshot_path) {
  auto snapshot = read_snapshot(snapshot_path);
  if (!snapshot) return Err(snapshot.error());
  if (snapshot->path.empty() || !snapshot->digests) return {};
  remove_temporaries(scope, project, ".gitignore");  // the run's entry, cut short
  std::vector<std::string> changed;
  if (auto undone = undo_tick(scope, project, snapshot->path, *snapshot->digests, changed); !undone) return undone;
  std::vector<std::string> kept = snapshot->digests->kept;
  for (const auto& [capability, written] : snapshot->digests->specs) {
    auto users = undo_spec(scope, project, *snapshot, capability, written, changed);
    if (!users) return Err(users.error());
    if (*users && !contains(kept, capability)) kept.push_back(capability);
  }
  // What was set back is on disk before the records that could set it back again go.
  if (auto synced = durable::sync_folders(changed, durable::Missing::kSkipped); !synced) return synced;
  return keep_records_of(scope, *snapshot, kept);
}

Result<void> finish_interrupted_archives(const fs::WriteScope& scope, const std::string& project) {
  const std::string archive_root = layout::archive(project);
  const std::string snapshots = data_folder::snapshots_folder(project);
  if (fs::lexists(snapshots)) {
    auto entries = fs::list_dir(snapshots);
    if (!entries) return Err(entries.error());
    if (entries->stopped_early) return Err(*entries->stopped_early);
    for (const fs::DirEntry& entry : *entries) {
      struct stat st;
      if (::lstat(entry.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      Result<void> finished = fs::lexists(fs::join(archive_root, entry.name))
                                  ? finish_done_snapshot(scope, entry.path)
                                  : fs::lexists(fs::join(entry.path, kUnfinishedMarker))
                                        ? undo_interrupted_archive(scope, project, entry.path)
                                        : Result<void>{};
      if (!finished) return finished;
    }
  }
  // A tick whose rename into place was lost to a power cut leaves its
  // temporary file in the change, which then moved into the archive.
  if (auto archived = fs::list_dir(archive_root)) {
    for (const fs::DirEntry& entry : *archived) {
      if (archive_name::is_hidden(entry.name)) continue;
      remove_temporaries(scope, entry.path, "tasks.md");
    }
  }
  return {};
}

}  // namespace brevora::changes
