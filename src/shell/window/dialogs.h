#pragma once

#include <string>

#include "shell/window/main_window.h"
#include "util/json.h"

namespace brevora::shell::window {

// The open and save dialogs, modal over the window. Each opens in a real
// folder, so a typed path (Ctrl+L) and Enter choose: the open project's
// parent, else the home folder. Each is called off the
// main thread, shows its dialog on the main thread and waits there for the
// user's choice. The settings come flat or inside "options"; both take
// "title" and "filters" ([{name, extensions}]).

// Notes the project the page opened (its folder), from any thread.
void remember_open_project(const std::string& folder);

// "directory" and "multiple" (flags): a path, a list of paths when multiple,
// or null when cancelled.
Json open_dialog(const MainWindow& window, const Json& args);

// "defaultPath" names the folder (when it exists, in place of the above) and the file name to start
// with; the user confirms replacing a file. A path, or null when cancelled.
Json save_dialog(const MainWindow& window, const Json& args);

}  // namespace brevora::shell::window
