#pragma once

#include <functional>
#include <string>
#include <vector>

#include "util/result.h"

namespace brevora::updater {

// How this process was started: its program file as resolved at start-up
// (an update renames a new file over that path) and its arguments.
struct Launch {
  std::string executable;
  std::vector<std::string> arguments;  // argv, argv[0] included
};

// Resolves the running program's path now; call once at start-up, before
// anything can replace the file.
Launch this_launch(int argc, char** argv);

// Executes `launch` in place of this process, with every descriptor above 2
// closed and the environment kept. Returns only when that failed, with the
// OS error text; this process then goes on as before.
Result<void> restart_process(const Launch& launch);

// restart_process bound to `launch`, as the restart service takes it.
std::function<Result<void>()> restart_into(Launch launch);

}  // namespace brevora::updater
