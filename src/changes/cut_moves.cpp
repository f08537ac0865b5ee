#include "changes/cut_moves.h"

#include "util/archive_name.h"
#include "util/fs.h"
#include "util/tree_copy.h"

namespace brevora::changes {

namespace {

std::string openspec_of(const std::string& project) { return fs::join(project, "openspec"); }
std::string changes_of(const std::string& project) { return fs::join(openspec_of(project), "changes"); }
std::string archive_of(const std::string& project) { return fs::join(changes_of(project), "archive"); }

}  // namespace

fs::MoveStops archive_move_stops(const std::string& project, const std::string& archived_id) {
  return {fs::join(archive_of(project), archive_name::moving_in_name(archived_id)),
          fs::join(openspec_of(project), archive_name::moving_out_name(archived_id))};
}

fs::MoveStops unarchive_move_stops(const std::string& project, const std::string& archived_id) {
  return {fs::join(openspec_of(project), archive_name::moving_in_name(archived_id)),
          fs::join(archive_of(project), archive_name::moving_out_name(archived_id))};
}

}  // namespace brevora::changes
