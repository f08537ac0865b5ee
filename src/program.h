#pragma once

#include <string>

#include "shell/configuration.h"
#include "util/result.h"

// The program from its arguments to its exit status; run_program and end_process are called once each, on the main thread.

namespace brevora {

// What the caller of run_program fixes; the release program keeps the defaults.
struct ProgramOptions {
  // Builds the start-up configuration, on the thread produce_configuration makes.
  Result<shell::AppConfiguration> (*build_configuration)() = shell::build_configuration;
  // When set, both doors answer every page request with this file, under the
  // same content security policy as every other page; the window door also
  // serves a file beside it by its plain name (not a link).
  std::string test_page;
};

// brevora [PATH]
// brevora --serve [--port N] [PATH]
// brevora --help
// BREVORA_HANDOFF=1 brevora PATH
//
// Opens the window when a display is available, otherwise (or with --serve)
// serves the views through the loopback HTTP door and prints its address.
// PATH, the first argument that is not one of the door's options, names the
// project folder to open; in its place --help prints the usage on standard
// output and ends with 0, and another argument beginning with "-" that names
// no folder ends with 2 after one line naming it and the usage on standard
// error. With an instance already running on the single-instance socket,
// the folder is handed to it (without one, it is activated), one line on
// standard error says so and this process ends with 0; that socket is the
// window's, or the door's where no display is reachable. With a display, an
// explicit --serve neither hands over nor listens on the socket. A start-up
// that fails (no configuration, no key, a port that cannot be bound) ends
// with 101; bad arguments end with 2.
//
// With BREVORA_HANDOFF=1 (set by the terminal command) the program only hands
// PATH to the running instance's socket and exits: 0 when sent, 1 otherwise
// (with one line on standard error saying why).
//
// Answers the exit status. Keeps the main thread until the program ends.
int run_program(int argc, char** argv, const ProgramOptions& options);

// Ends the process with `status` once run_program has returned and its
// objects are gone: standard streams are flushed, the libraries' exit
// handlers and static destructors are skipped. They keep nothing the user
// needs, and on a busy disk paging their code back in delayed the exit by a
// second or more.
[[noreturn]] void end_process(int status);

}  // namespace brevora
