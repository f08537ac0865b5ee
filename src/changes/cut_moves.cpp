#include "changes/cut_moves.h"

#include <optional>
#include <set>
#include <utility>

#include "util/archive_name.h"
#include "util/fs.h"
#include "util/tree_copy.h"
#include "util/write_scope.h"

namespace brevora::changes {

namespace {

std::string openspec_of(const std::string& project) { return fs::join(project, "openspec"); }
std::string changes_of(const std::string& project) { return fs::join(openspec_of(project), "changes"); }
std::string archive_of(const std::string& project) { return fs::join(changes_of(project), "archive"); }

enum class Way { kArchive, kUnarchive };

}  // namespace

fs::MoveStops archive_move_stops(const std::string& project, const std::string& archived_id) {
  return {fs::join(archive_of(project), archive_name::moving_in_name(archived_id)),
          fs::join(openspec_of(project), archive_name::moving_out_name(archived_id))};
}

fs::MoveStops unarchive_move_stops(const std::string& project, const std::string& archived_id) {
  return {fs::join(openspec_of(project), archive_name::moving_in_name(archived_id)),
          fs::join(archive_of(project), archive_name::moving_out_name(archived_id))};
}

Result<void> finish_cut_moves(const fs::WriteScope& scope, const std::string& project) {
  // Each move cut short, by the halves that its folders hold.
  std::set<std::pair<Way, std::string>> cut;
  auto collect = [&](const std::string& folder, Way in, Way out) {
    auto entries = fs::list_dir(folder);
    if (!entries) return;
    for (const fs::DirEntry& entry : *entries) {
      if (std::optional<std::string> id = archive_name::moving_in_id(entry.name)) cut.emplace(in, *id);
      if (std::optional<std::string> id = archive_name::moving_out_id(entry.name)) cut.emplace(out, *id);
    }
  };
  collect(archive_of(project), Way::kArchive, Way::kUnarchive);
  collect(openspec_of(project), Way::kUnarchive, Way::kArchive);
  for (const auto& [way, archived_id] : cut) {
    const std::string change_id = archive_name::change_id_of(archived_id);
    if (!fs::is_plain_name(archived_id) || !fs::is_plain_name(change_id)) continue;
    const std::string change = fs::join(changes_of(project), change_id);
    const std::string archived = fs::join(archive_of(project), archived_id);
    Result<void> finished = way == Way::kArchive
                                ? fs::finish_move(scope, change, archived, archive_move_stops(project, archived_id))
                                : fs::finish_move(scope, archived, change, unarchive_move_stops(project, archived_id));
    if (!finished) return finished;
  }
  return {};
}

}  // namespace brevora::changes
