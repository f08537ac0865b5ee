#pragma once

#include <string>

#include "shell/window/main_window.h"
#include "util/json.h"

// The open and save dialogs. Called off the main thread, which they wait for; remember_open_project from any thread.

namespace brevora::shell::window {

// Both dialogs are modal over the window and open in a real folder, so that
// a typed path (Ctrl+L) and Enter choose: the open project's parent, else
// the home folder. Each shows its dialog on the main thread and waits for
// the user's choice. The settings come flat or inside "options"; both take
// "title" and "filters" ([{name, extensions}]).

// Notes the project the page opened (its folder).
void remember_open_project(const std::string& folder);

// "directory" and "multiple" (flags): a path, a list of paths when multiple,
// or null when cancelled.
Json open_dialog(const MainWindow& window, const Json& args);

// "defaultPath" names the folder (when it exists, in place of the above) and
// the file name to start with; the user confirms replacing a file. A path,
// or null when cancelled.
Json save_dialog(const MainWindow& window, const Json& args);

}  // namespace brevora::shell::window
