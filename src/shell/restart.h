#pragma once

#include <functional>
#include <map>
#include <string>

#include "util/result.h"

// Restarting the program from its installed file, as after an update. Safe for concurrent access.

namespace brevora::shell {

// Records the program's path (resolved now, so that a restart runs the file
// an update put there) and the launch's arguments. Call once at start.
void record_launch(int argc, char** argv);

// The program's path as recorded at start ("" before record_launch).
std::string launched_program();

// Variables the restarted process receives (the HTTP door's port and key).
void set_restart_environment(std::map<std::string, std::string> variables);

// Adds a step run just before the exec (a door letting go of what the new
// process must take again, such as a name on the session bus). Steps run on
// the thread that restarts, which holds the restart's lock: a step must not
// call the functions here.
void add_restart_step(std::function<void()> step);

// Stops the socket server, runs the restart steps, then replaces this
// process with the program as launched, every descriptor but the standard
// three closed. Returns only on failure: "the program's path is unknown"
// before record_launch (nothing stopped), otherwise the OS error text, and
// the application runs on without the socket server.
[[nodiscard]] Result<void> restart_process();

}  // namespace brevora::shell
