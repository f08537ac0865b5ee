#include "changes/unarchive.h"

#include <sys/stat.h>

#include <vector>

#include "util/data_folder.h"
#include "util/fs.h"
#include "util/json.h"

namespace brevora::changes {

namespace {

std::string changes_root(const std::string& project) { return fs::join(fs::join(project, "openspec"), "changes"); }

std::string archive_folder_of(const std::string& project, const std::string& archived_id) {
  return fs::join(fs::join(changes_root(project), "archive"), archived_id);
}

std::string snapshot_folder_of(const std::string& project, const std::string& archived_id) {
  return data_folder::snapshot_path(project, archived_id);
}

// Removes what stands at `path` without following a link there: a link (or
// any other entry that is no folder) is unlinked and its target stays; a
// folder goes with everything in it.
// The folders on the way must lie inside the project.
Result<void> remove_entry(const fs::WriteScope& scope, const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return fs::remove_dir_all(scope, path);
  return fs::remove_file(scope, path);
}

bool status_readable(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The capability names of created_specs.json, every one checked.
Result<std::vector<std::string>> read_created_list(const std::string& path) {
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

struct SavedSpec {
  std::string capability;  // the folder's name
  std::string copy;        // <snapshot>/specs/<capability>/spec.md
};

// The saved copies of a snapshot. A folder or entry that cannot be read
// stops the restore: the snapshot holds the only pre-archive versions.
Result<std::vector<SavedSpec>> list_saved_specs(const std::string& snapshot_specs) {
  std::vector<SavedSpec> saved;
  if (!fs::exists(snapshot_specs)) return saved;
  auto entries = fs::list_dir(snapshot_specs);
  if (!entries) return Err(entries.error());
  for (const fs::DirEntry& entry : *entries) {
    struct stat st;
    if (::stat(entry.path.c_str(), &st) != 0) return Err(fs::last_os_error());
    if (!S_ISDIR(st.st_mode)) continue;
    std::string copy = fs::join(entry.path, "spec.md");
    if (fs::exists(copy)) saved.push_back({entry.name, std::move(copy)});
  }
  return saved;
}

Result<void> restore_specs(const std::string& project, const std::string& snapshot) {
  const fs::WriteScope scope = fs::WriteScope::project(project);
  const std::string specs = fs::join(fs::join(project, "openspec"), "specs");
  auto saved = list_saved_specs(fs::join(snapshot, "specs"));
  if (!saved) return Err(saved.error());
  const std::string created_path = fs::join(snapshot, "created_specs.json");
  if (fs::exists(created_path)) {
    auto created = read_created_list(created_path);
    if (!created) return Err(created.error());
    for (const std::string& capability : *created) {
      std::string folder = fs::join(specs, capability);
      if (!fs::lexists(folder)) continue;
      if (auto removed = remove_entry(scope, folder); !removed) {
        return Err("Failed to delete created spec " + capability + ": " + removed.error());
      }
    }
  }
  for (const SavedSpec& spec : *saved) {
    std::string folder = fs::join(specs, spec.capability);
    if (auto made = fs::create_dir_all(scope, folder); !made) return Err(made.error());
    auto copy = fs::read_bytes(spec.copy);
    if (!copy) return Err("Failed to restore spec " + spec.capability + ": " + copy.error());
    if (auto restored = fs::replace(scope, fs::join(folder, "spec.md"), *copy); !restored) {
      return Err("Failed to restore spec " + spec.capability + ": " + restored.error());
    }
  }
  return fs::remove_dir_all(scope, snapshot);
}

}  // namespace

std::string change_id_of_archived(std::string_view archived_id) {
  std::size_t at = 0;
  for (int hyphens = 0; hyphens < 3; ++hyphens) {
    std::size_t next = archived_id.find('-', at);
    if (next == std::string_view::npos) return std::string(archived_id);
    at = next + 1;
  }
  return std::string(archived_id.substr(at));
}

Result<std::string> unarchive_change(const std::string& project, const std::string& archived_id) {
  const std::string archive_folder = archive_folder_of(project, archived_id);
  const std::string change_id = change_id_of_archived(archived_id);
  if (!fs::is_plain_name(archived_id) || !fs::is_plain_name(change_id) || !status_readable(archive_folder)) {
    return Err("Archived change '" + archived_id + "' does not exist");
  }
  const std::string change_folder = fs::join(changes_root(project), change_id);
  if (fs::lexists(change_folder)) {
    return Err("Change '" + change_id + "' already exists. Please rename or delete it first.");
  }
  const fs::WriteScope scope = fs::WriteScope::project(project);
  for (const std::string& end : {archive_folder, change_folder}) {
    if (auto landing = scope.landing(fs::parent(end)); !landing) return Err(landing.error());
  }
  const std::string snapshot = snapshot_folder_of(project, archived_id);
  if (status_readable(snapshot)) {
    if (auto restored = restore_specs(project, snapshot); !restored) return Err(restored.error());
  }
  if (auto moved = fs::move_directory(archive_folder, change_folder); !moved) return Err(moved.error());
  return change_id;
}

bool can_unarchive(const std::string& project, const std::string& archived_id) {
  return fs::is_plain_name(archived_id) && fs::is_dir(archive_folder_of(project, archived_id));
}

Result<void> delete_change(const std::string& project, const std::string& change_id) {
  if (change_id == "archive") return Err("Cannot delete the archive directory");
  const std::string folder = fs::join(changes_root(project), change_id);
  if (!fs::is_plain_name(change_id) || !status_readable(folder)) return Err("Change '" + change_id + "' not found");
  if (!fs::is_dir(folder)) return Err("'" + change_id + "' is not a directory");
  // The marker goes only once the folder is gone: a change that could not be
  // removed keeps its starting commit.
  const fs::WriteScope scope = fs::WriteScope::project(project);
  if (auto removed = remove_entry(scope, folder); !removed) return removed;
  (void)fs::remove_file(scope, data_folder::starting_commit_marker_path(project, change_id));  // a missing marker is fine
  return {};
}

Result<void> delete_archived(const std::string& project, const std::string& archived_id) {
  const std::string folder = archive_folder_of(project, archived_id);
  if (!fs::is_plain_name(archived_id) || !status_readable(folder)) {
    return Err("Archived item '" + archived_id + "' not found");
  }
  if (!fs::is_dir(folder)) return Err("'" + archived_id + "' is not a directory");
  // The snapshot goes first. Left behind, it would be taken for the snapshot
  // of a later archive of the same change on the same day, and restoring that
  // one would set specs back to this archive's copies; a failure here keeps
  // the archived item, so deleting again finishes the job.
  const fs::WriteScope scope = fs::WriteScope::project(project);
  const std::string snapshot = snapshot_folder_of(project, archived_id);
  if (fs::lexists(snapshot)) {
    if (auto removed = remove_entry(scope, snapshot); !removed) return removed;
  }
  return remove_entry(scope, folder);
}

}  // namespace brevora::changes
