#include "changes/cut_moves.h"

#include <sys/stat.h>

#include "util/archive_name.h"
#include "util/fs.h"
#include "util/tree_copy.h"

namespace brevora::changes {

namespace {

std::string openspec_of(const std::string& project) { return fs::join(project, "openspec"); }
std::string changes_of(const std::string& project) { return fs::join(openspec_of(project), "changes"); }
std::string archive_of(const std::string& project) { return fs::join(changes_of(project), "archive"); }

}  // namespace

std::string waiting_folder(const std::string& project) {
  struct stat openspec, changes;
  if (::stat(openspec_of(project).c_str(), &openspec) == 0 && ::stat(changes_of(project).c_str(), &changes) == 0 &&
      openspec.st_dev != changes.st_dev) {
    return changes_of(project);
  }
  return openspec_of(project);
}

fs::MoveStops archive_move_stops(const std::string& project, const std::string& archived_id) {
  return archive_move_stops(project, archived_id, waiting_folder(project));
}

fs::MoveStops archive_move_stops(const std::string& project, const std::string& archived_id,
                                 const std::string& waiting) {
  return {fs::join(archive_of(project), archive_name::moving_in_name(archived_id)),
          fs::join(waiting, archive_name::moving_out_name(archived_id))};
}

fs::MoveStops unarchive_move_stops(const std::string& project, const std::string& archived_id) {
  return unarchive_move_stops(project, archived_id, waiting_folder(project));
}

fs::MoveStops unarchive_move_stops(const std::string& project, const std::string& archived_id,
                                   const std::string& waiting) {
  return {fs::join(waiting, archive_name::moving_in_name(archived_id)),
          fs::join(archive_of(project), archive_name::moving_out_name(archived_id))};
}

}  // namespace brevora::changes
