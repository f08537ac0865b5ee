/*
 * Wraps changing commands so that they run under a project lock: one folder for a project command,
 * and every candidate project of the file for a file command. lock_and_recover locks first. Unless
 * recovery is the command's own step, it then finishes interrupted changes, where kRequired turns
 * a recovery failure into the command's failure and kBestEffort ignores it.
 */
#include "shell/project_lock.h"

#include <algorithm>
#include <utility>

#include "changes/recovery.h"
#include "util/data_folder.h"
#include "util/fs.h"

namespace brevora::shell {

namespace {

// Locks `project` and puts right what an earlier command left half done.
Result<Project> lock_and_recover(const std::string& project, Recovery recovery) {
  Result<Project> locked = Project::lock(project);
  // A failed lock, or one whose locked() is false, is returned as it is, without recovery.
  if (!locked || !locked->locked() || recovery == Recovery::kInside) return locked;
  Result<void> recovered = changes::finish_interrupted(*locked);
  if (!recovered && recovery == Recovery::kRequired) return Err(std::move(recovered.error()));
  return locked;
}

}  // namespace

std::vector<std::string> projects_of_file(const std::string& file_path) {
  std::vector<std::string> candidates;
  // An absolute path starts from "/" so the joined folders stay absolute; a relative one starts
  // empty, and its top folder is named ".".
  std::string project = file_path.starts_with('/') ? "/" : "";
  std::string_view rest = file_path;
  // Every folder the path continues with an "openspec" component (the last
  // component is the file itself and never counts).
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) break;
    std::string_view part = rest.substr(0, slash);
    rest.remove_prefix(slash + 1);
    // Empty parts, from a leading or doubled slash, are skipped.
    if (part.empty()) continue;
    // For "/a/openspec/b/openspec/x.md", the candidates are "/a" and then "/a/openspec/b".
    if (part == "openspec") candidates.push_back(project.empty() ? "." : project);
    project = fs::join(project, part);
  }
  std::vector<std::string> chosen;
  std::vector<fs::FileId> seen;  // one folder reached twice (through a link) is locked once
  for (const std::string& candidate : candidates) {
    if (!fs::is_dir(data_folder::path(candidate))) continue;
    Result<fs::FileId> id = fs::file_id(candidate);
    if (!id || std::find(seen.begin(), seen.end(), *id) != seen.end()) continue;
    seen.push_back(*id);
    chosen.push_back(candidate);
  }
  // When no candidate has a data folder yet, the outermost one is still locked.
  if (chosen.empty() && !candidates.empty()) chosen.push_back(candidates.front());
  return chosen;
}

Handler changing_project(std::size_t project_arg, Recovery recovery, ProjectHandler handler) {
  return [project_arg, recovery, handler = std::move(handler)](const CallArgs& args) -> Result<Json> {
    Result<Project> project = lock_and_recover(args.text(project_arg), recovery);
    if (!project) return Err(std::move(project.error()));
    Result<Json> answered = handler(*project, args);
    // Handler errors pass through project->shown; lock errors are returned unchanged.
    if (!answered) return Err(project->shown(std::move(answered.error())));
    return answered;
  };
}

Handler changing_file(std::size_t file_arg, Recovery recovery, FileHandler handler) {
  return [file_arg, recovery, handler = std::move(handler)](const CallArgs& args) -> Result<Json> {
    std::vector<Project> locks;
    for (const std::string& project : projects_of_file(args.text(file_arg))) {
      Result<Project> lock = lock_and_recover(project, recovery);
      // The first lock that fails fails the whole call before the handler runs.
      if (!lock) return Err(std::move(lock.error()));
      locks.push_back(std::move(*lock));
    }
    // Every lock stays in `locks` for the handler's whole run, and handler errors are returned
    // unchanged, unlike in changing_project.
    return handler(locks, args);
  };
}

}  // namespace brevora::shell
