/*
 * Writes and removes the empty "unarchiving" record inside a snapshot folder, always through the
 * caller's write scope. mark_unarchiving clears the unfinished-archive mark first, then writes the
 * record and syncs the folder. drop_unarchiving, like the removal of that mark, treats a missing
 * file as success.
 */
#include "changes/unarchive_record.h"

#include "changes/snapshot.h"
#include "util/durable.h"
#include "util/fs.h"
#include "util/write_scope.h"

namespace brevora::changes {

namespace {

// Removes the file `path`; a missing one is no error.
Result<void> remove_if_there(const fs::WriteScope& scope, const std::string& path) {
  if (auto removed = fs::remove_file(scope, path); !removed && !removed.error().is_not_found()) return removed;
  return {};
}

}  // namespace

std::string unarchiving_path(const std::string& snapshot) { return fs::join(snapshot, kUnarchivingMarker); }

Result<void> mark_unarchiving(const fs::WriteScope& scope, const std::string& snapshot) {
  if (const std::string unfinished = fs::join(snapshot, kUnfinishedMarker); fs::lexists(unfinished)) {
    if (auto removed = remove_if_there(scope, unfinished); !removed) return removed;
  }
  if (auto written = fs::replace(scope, unarchiving_path(snapshot), ""); !written) return written;
  // Syncing the snapshot folder makes the new entry durable, so the record is on disk before the
  // caller moves the folder back.
  return durable::sync_folder(snapshot);
}

Result<void> drop_unarchiving(const fs::WriteScope& scope, const std::string& snapshot) {
  return remove_if_there(scope, unarchiving_path(snapshot));
}

}  // namespace brevora::changes
