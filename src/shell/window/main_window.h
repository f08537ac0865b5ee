#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "shell/configuration.h"
#include "shell/window/scheme.h"
#include "util/json.h"

// The application's window "main". Called only on the main thread.

namespace brevora::shell::window {

// The window "main" of the application: a web view on the bridge's page,
// the menu bar, and what the window's services do to it. Closing the window
// hides it. Before create() the calls that act on the window do nothing.
class MainWindow {
 public:
  // `app`, `config`, `bridge` and `loop` (the door's main loop) must outlive
  // the window.
  MainWindow(GtkApplication* app, const AppConfiguration& config, Bridge& bridge, GMainLoop* loop);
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
  void minimize();
  void toggle_fullscreen();
  void toggle_maximize();
  // Moves the window with the pointer while the press that asked for it is
  // held: at once when the pointer has already gone past the drag threshold,
  // otherwise as soon as it does. A press that ends first moves nothing, so
  // the page still sees a double click (the window manager takes the
  // pointer for the move).
  void start_dragging();
  // The launcher entry's badge (Unity's LauncherEntry signal) when a session
  // bus exists; a count that is not a positive number hides it.
  void set_badge(const Json& count);
  // Evaluates `script` in the page.
  void evaluate(const std::string& script);

  // The menu bar: the application's menu (About, Hide, Quit), "File" (Close
  // Window), "Edit" (the editing commands on the page's focused field),
  // "View" (Full Screen, checked while it is on) and "Window" (Minimize,
  // Maximize, Close Window). Ctrl+Q, Ctrl+W and F11 are the window's keys;
  // the editing items only show theirs, which stay with the page.
  void install_menu();
  // Hides the window, ends its page's process and then the door's main loop.
  void quit();

 private:
  // The view's last press of the first button, while it is held.
  struct Press {
    bool held = false;
    double x = 0, y = 0;  // on the screen
  };

  void set_icon();
  void show_about();
  void edit(const char* command);
  void begin_move(guint32 time);
  void track_input();

  // Owned by the creator.
  GtkApplication* app_;
  const AppConfiguration& config_;
  Bridge& bridge_;
  GMainLoop* loop_;
  // Made by create(); GTK owns them (a toplevel window, and the view in it).
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  Press press_;
  bool drag_wanted_ = false;
};

}  // namespace brevora::shell::window
