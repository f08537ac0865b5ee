#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "shell/command_table.h"
#include "util/project_lock.h"
#include "util/result.h"

// Running the commands that change a project under its lock. Called only on the command thread.

namespace brevora::shell {

using brevora::kProjectBusy;
using brevora::ProjectLock;

// The projects to lock before writing the file `file_path`: of the folders
// in the path that are followed by an "openspec" component (each could be
// the file's project), those that already have a data folder, or, when none
// has, the first of them. Empty when the path has no such component.
std::vector<std::string> projects_of_file(const std::string& file_path);

// Wraps a command's handler so that it first locks the project named by its
// argument `project_arg` (a path); when that fails, the call fails with the
// lock's error and nothing is done.
Handler changing_project(std::size_t project_arg, Handler handler);

// The same for a command that names a file (`file_arg`): it locks each of
// projects_of_file() in turn, outermost first.
Handler changing_file(std::size_t file_arg, Handler handler);

}  // namespace brevora::shell
