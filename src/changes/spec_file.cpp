/*
 * Writes and removes a capability's spec folder so that it never shows half made or half removed.
 * A missing folder is built under a temporary name from temp_files, with the spec file inside, and
 * then renamed into its place in one step. Removal works the other way: one rename moves the
 * folder to a temporary name first, and then the entry is removed. Both functions first remove
 * what interrupted calls left under temporary names beside the folder.
 */
#include "changes/spec_file.h"

#include "util/fs.h"
#include "util/temp_files.h"
#include "util/tree_removal.h"
#include "util/write_scope.h"

namespace brevora::changes {

Result<void> write_spec_file(const fs::WriteScope& scope, const std::string& path, std::string_view content,
                             const std::string& failed) {
  auto write = [&](const std::string& file) -> Result<void> {
    // Only a failed file write gets the `failed` prefix; folder errors are passed on with the I/O
    // error's text alone.
    if (auto written = fs::replace(scope, file, content); !written) return Err(failed + written.error());
    return {};
  };
  const std::string folder = fs::parent(path);
  if (fs::is_dir(folder)) return write(path);
  if (fs::lexists(folder)) {
    // Something else holds the folder's name: the system's answer.
    if (auto made = fs::create_dir_all(scope, folder); !made) return Err(made.error());
    return write(path);
  }
  const std::string above = fs::parent(folder);
  const std::string name = fs::file_name(folder);
  if (auto made = fs::create_dir_all(scope, above); !made) return Err(made.error());
  // Leftovers of earlier interrupted builds go before a new temporary name is taken, so they do
  // not pile up beside the folder.
  temp_files::for_each_abandoned(above, name, [&](const std::string& left) { (void)fs::remove_entry(scope, left); });
  Result<std::string> temp = temp_files::fresh_name(name);
  if (!temp) return Err(temp.error());
  const std::string building = fs::join(above, *temp);
  if (auto made = fs::create_dir_all(scope, building); !made) return Err(made.error());
  Result<void> done;
  {
    // The braces bound the lock object's lifetime, so it is gone before the building folder is
    // removed on failure.
    Result<temp_files::TempLock> held = temp_files::lock_path(building);
    done = held ? write(fs::join(building, fs::file_name(path))) : Err(held.error());
    // The rename runs only after the file is in place, so the folder never appears empty.
    if (done) done = temp_files::rename_into_place(scope, building, folder);
  }
  if (done) return {};
  (void)fs::remove_entry(scope, building);
  // A folder of that name that came meanwhile takes the file as it is.
  if (done.error().already_exists() && fs::is_dir(folder)) return write(path);
  return done;
}

Result<void> remove_spec_folder(const fs::WriteScope& scope, const std::string& folder) {
  const std::string above = fs::parent(folder);
  const std::string name = fs::file_name(folder);
  temp_files::for_each_abandoned(above, name, [&](const std::string& left) { (void)fs::remove_entry(scope, left); });
  if (!fs::lexists(folder)) return {};
  if (fs::is_symlink(folder) || !fs::is_dir(folder)) return fs::remove_entry(scope, folder);
  Result<std::string> temp = temp_files::fresh_name(name);
  if (!temp) return Err(temp.error());
  const std::string aside = fs::join(above, *temp);
  if (auto moved = fs::rename(scope, folder, aside); !moved) return Err(moved.error());
  return fs::remove_entry(scope, aside);
}

}  // namespace brevora::changes
