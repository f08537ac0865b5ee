#pragma once

#include <functional>
#include <string>

#include "shell/command_thread.h"
#include "shell/configuration.h"
#include "shell/event_bus.h"
#include "shell/services.h"
#include "shell/window/window_door.h"
#include "util/result.h"

// The window door as a loadable module, so that the HTTP door never loads GTK or WebKit. Called only on the main thread.

namespace brevora::shell::window {

// Arranges for `quit` to run when the program is asked to end; an empty
// `quit` withdraws the one given before. `quit` acts on the door that run()
// made, so run() withdraws it before that door goes; the hook must not run
// `quit` after it is withdrawn. `quit` may run on any thread.
using QuitHook = std::function<void(std::function<void()> quit)>;

// The window door's entry points, in a module that links GTK and WebKit. It
// is embedded in the executable and loaded only when the program may show a
// window.
struct Module {
  bool (*display_available)();
  bool (*activate_running_instance)(const std::string& identifier);
  // Runs the window until Quit and answers the exit status; 0 at once when
  // another instance holds the application's name (it was activated).
  int (*run)(CommandThread& commands, EventBus& events, ShellServices& services, const AppConfiguration& config,
             const Options& options, const QuitHook& on_quit);
};

// Loads the embedded module on the first call and answers its entry points
// (the same answer on every later call). Fails with the loader's text.
[[nodiscard]] Result<const Module*> load_module();

}  // namespace brevora::shell::window

// The module's one exported symbol.
extern "C" const brevora::shell::window::Module* brevora_window_module();
