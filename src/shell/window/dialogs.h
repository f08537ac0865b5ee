#pragma once

#include "shell/window/main_window.h"
#include "util/json.h"

namespace brevora::shell::window {

// The open and save dialogs, modal over the window. Each is called off the
// main thread, shows its dialog on the main thread and waits there for the
// user's choice. The settings come flat or inside "options"; both take
// "title" and "filters" ([{name, extensions}]).

// "directory" and "multiple" (flags): a path, a list of paths when multiple,
// or null when cancelled.
Json open_dialog(const MainWindow& window, const Json& args);

// "defaultPath" names the folder (when it exists) and the file name to start
// with; the user confirms replacing a file. A path, or null when cancelled.
Json save_dialog(const MainWindow& window, const Json& args);

}  // namespace brevora::shell::window
