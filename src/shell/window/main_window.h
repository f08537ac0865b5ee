#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "shell/configuration.h"
#include "shell/window/scheme.h"
#include "util/json.h"

namespace brevora::shell::window {

// The window "main" of the application: a web view on the bridge's page,
// the menu bar, and what the window's services do to it. Closing the window
// hides it. Every call on the main thread; before create() the calls that
// act on the window do nothing.
class MainWindow {
 public:
  MainWindow(GtkApplication* app, const AppConfiguration& config, Bridge& bridge);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Makes the window with the configured title, size, minimum size and
  // icon, and loads the page in its view; once.
  void create();
  bool created() const { return window_ != nullptr; }
  // The window, or nullptr before create().
  GtkWindow* gtk_window() const;

  void show();
  void hide();
  void toggle_fullscreen();
  void toggle_maximize();
  // Starts a move of the window from the pointer's place.
  void start_dragging();
  // The launcher entry's badge (Unity's LauncherEntry signal) when a session
  // bus exists; a count that is not a positive number hides it.
  void set_badge(const Json& count);
  // Evaluates `script` in the page.
  void evaluate(const std::string& script);

  // The menu bar: the application's menu (Close Window, Quit) and "View"
  // (Full Screen), with Ctrl+W, Ctrl+Q and F11.
  void install_menu();
  // Ends the application's main loop.
  void quit();

 private:
  void set_icon();

  GtkApplication* app_;
  const AppConfiguration& config_;
  Bridge& bridge_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace brevora::shell::window
