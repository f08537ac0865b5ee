#pragma once

#include <memory>
#include <string>

#include "shell/command_thread.h"
#include "shell/configuration.h"
#include "shell/event_bus.h"
#include "shell/services.h"

// The GTK window door. quit() is safe from any thread; everything else is called only on the main thread.

namespace brevora::shell::window {

// Initialises GTK on the display of the environment; false without one.
bool display_available();

// Asks the instance registered on the session bus under `identifier` to
// show and focus its window. False when no such instance answers.
bool activate_running_instance(const std::string& identifier);

struct Options {
  std::string key;        // the per-launch key the page must send
  std::string test_page;  // when set, this file answers every page request
  bool trace_first_command = false;  // one line on standard error at the first call
};

// The application on GTK: one window "main" with a web view on
// brevora://localhost/. Calls arrive as POST /ipc/<name> on that scheme with
// the key header; commands go to the command thread, shell services run on
// threads started for them; events are evaluated in the page as
// window.__brevora.emit(name, payload). Closing the window hides it; Quit
// (menu, Ctrl+Q or quit()) stops the socket server and ends run().
class WindowDoor {
 public:
  // `commands`, `events`, `services` and `config` must outlive the door.
  WindowDoor(CommandThread& commands, EventBus& events, ShellServices& services, const AppConfiguration& config,
             Options options);
  ~WindowDoor();
  WindowDoor(const WindowDoor&) = delete;
  WindowDoor& operator=(const WindowDoor&) = delete;

  // Takes the application's identifier on the session bus. When another
  // instance holds it, that one is activated and the answer is false.
  bool register_primary();

  // Adds the window's services: the open and save dialogs, the dock badge,
  // dragging and the maximize toggle.
  void add_window_services(ShellServices& services);

  // Runs the main loop until Quit: the window is made at the first event,
  // then the socket server starts. Answers the exit status.
  int run();

  // The Quit path, from any thread while the door exists.
  void quit();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brevora::shell::window
