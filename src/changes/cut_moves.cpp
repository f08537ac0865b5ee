/*
 * Works out where the two halves of a cross-file-system move of an archived change sit: the copy
 * being built and the source waiting to be removed. Archive and unarchive mirror each other by
 * swapping which half lies in the archive folder and which in the waiting folder. The two-argument
 * forms pick the waiting folder themselves; the three-argument forms take the one recovery found.
 */
#include "changes/cut_moves.h"

#include <sys/stat.h>

#include "util/archive_name.h"
#include "util/fs.h"
#include "util/layout.h"
#include "util/tree_copy.h"

namespace brevora::changes {

// Compares the device ids of openspec/ and openspec/changes/; when either stat fails, the answer
// falls back to openspec/.
std::string waiting_folder(const std::string& project) {
  struct stat openspec, changes;
  if (::stat(layout::openspec(project).c_str(), &openspec) == 0 && ::stat(layout::changes(project).c_str(), &changes) == 0 &&
      openspec.st_dev != changes.st_dev) {
    return layout::changes(project);
  }
  return layout::openspec(project);
}

fs::MoveStops archive_move_stops(const std::string& project, const std::string& archived_id) {
  return archive_move_stops(project, archived_id, waiting_folder(project));
}

fs::MoveStops archive_move_stops(const std::string& project, const std::string& archived_id,
                                 const std::string& waiting) {
  return {fs::join(layout::archive(project), archive_name::moving_in_name(archived_id)),
          fs::join(waiting, archive_name::moving_out_name(archived_id))};
}

fs::MoveStops unarchive_move_stops(const std::string& project, const std::string& archived_id) {
  return unarchive_move_stops(project, archived_id, waiting_folder(project));
}

fs::MoveStops unarchive_move_stops(const std::string& project, const std::string& archived_id,
                                   const std::string& waiting) {
  return {fs::join(waiting, archive_name::moving_in_name(archived_id)),
          fs::join(layout::archive(project), archive_name::moving_out_name(archived_id))};
}

}  // namespace brevora::changes
