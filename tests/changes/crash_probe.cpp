// Runs one command on a project for the interruption tests, killed with
// SIGKILL just before its N-th change to the file system:
//   changes_crash_probe archive <project> <change-id> <N>
//   changes_crash_probe archive-ticking <project> <change-id> <N>  (tasks marked complete)
//   changes_crash_probe delete <project> <archived-id> <N>
//   changes_crash_probe delete-change <project> <change-id> <N>
//   changes_crash_probe unarchive <project> <archived-id> <N>
// N = 0 never kills. A command that ends prints its result (the archive's
// JSON, the restored change id, or "null") on standard output and the number
// of changes it made on standard error; exit status 1 when it failed, its
// error text then on standard output. With CRASH_PROBE_OTHER_DEVICE set to a
// folder's real path, renames into and out of that folder fail with EXDEV, as
// if it were another file system.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "changes/archive.h"
#include "changes/unarchive.h"
#include "crash_points.h"
#include "util/json.h"
#include "util/project.h"

namespace {

using brevora::Project;
using brevora::Result;

Result<std::string> run(const std::string& command, const std::string& project, const std::string& id) {
  namespace changes = brevora::changes;
  if (command == "archive" || command == "archive-ticking") {
    auto result = changes::archive_change_full(Project::open(project), id, false, command == "archive-ticking");
    if (!result) return brevora::Err(result.error());
    return brevora::json::compact(changes::to_json(*result));
  }
  if (command == "unarchive") return changes::unarchive_change(Project::open(project), id);
  const Project held = Project::open(project);
  auto deleted = command == "delete" ? changes::delete_archived(held, id) : changes::delete_change(held, id);
  if (!deleted) return brevora::Err(deleted.error());
  return std::string("null");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const std::string command = argv[1];
  if (command != "archive" && command != "archive-ticking" && command != "delete" && command != "delete-change" &&
      command != "unarchive") {
    return 2;
  }
  if (const char* other = std::getenv("CRASH_PROBE_OTHER_DEVICE")) crash_points_split_devices(other);
  crash_points_arm(std::atol(argv[4]));
  Result<std::string> answer = run(command, argv[2], argv[3]);
  long changes = crash_points_disarm();
  std::printf("%s", answer ? answer->c_str() : answer.error().c_str());
  std::fprintf(stderr, "%ld", changes);
  return answer ? 0 : 1;
}
