#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "shell/command_table.h"
#include "util/project.h"
#include "util/project_lock.h"
#include "util/result.h"

// Running the commands that change a project under its lock. Called only on the command thread.

namespace brevora::shell {

using brevora::kProjectBusy;
using brevora::ProjectLock;

// What a changing command does, once it holds the lock, about what an
// earlier command cut short (changes::finish_interrupted). It never runs
// without the lock held.
enum class Recovery {
  kInside,      // the command's own first step (archive, unarchive, the deletes)
  kRequired,    // run first; its failure fails the command before the command begins
  kBestEffort,  // run first; a failure leaves it to a later command and the command runs as ever
};

// The projects to lock before writing the file `file_path`: of the folders
// in the path that are followed by an "openspec" component (each could be
// the file's project), those that already have a data folder, or, when none
// has, the first of them. Empty when the path has no such component.
std::vector<std::string> projects_of_file(const std::string& file_path);

// A changing command's handler, given the project it locked.
using ProjectHandler = std::function<Result<Json>(const Project& project, const CallArgs& args)>;

// Wraps a command's handler so that it first resolves the project named by
// its argument `project_arg` (a path) once, locks the folder it names and
// recovers it as `recovery` says, then hands that folder to the handler;
// when the lock fails, the call fails with the lock's error and nothing is
// done.
Handler changing_project(std::size_t project_arg, Recovery recovery, ProjectHandler handler);

// A changing command's handler that names a file, given the projects it
// locked, outermost first.
using FileHandler = std::function<Result<Json>(const std::vector<Project>& projects, const CallArgs& args)>;

// The same for a command that names a file (`file_arg`): it locks each of
// projects_of_file() in turn, outermost first, and recovers each it holds.
Handler changing_file(std::size_t file_arg, Recovery recovery, FileHandler handler);

}  // namespace brevora::shell
