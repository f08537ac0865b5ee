#pragma once

#include <functional>
#include <map>
#include <string>

#include "util/result.h"

// Replacing the running program with its installed file, as an update needs; safe from any thread.

namespace brevora::shell {

// Keeps the program's own path (resolved now, so a later replacement of the
// file is what a restart runs) and the launch's arguments. Call once at start.
void record_launch(int argc, char** argv);

// The program's own path as recorded at start ("" before record_launch).
std::string launched_program();

// Variables the restarted process receives (the HTTP door's port and key).
void set_restart_environment(std::map<std::string, std::string> variables);

// Adds a step run just before the exec (a door letting go of what the new
// process must take again, such as a name on the session bus). Steps run on
// the thread that restarts, which holds the restart's lock: a step must not
// call the functions here.
void add_restart_step(std::function<void()> step);

// Stops the socket server, runs the restart steps, then replaces this process with the program as
// launched, every descriptor but the standard three closed. Returns only
// when that fails, with the OS error text; the application then runs on
// without the socket server.
[[nodiscard]] Result<void> restart_process();

}  // namespace brevora::shell
