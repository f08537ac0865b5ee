/*
 * Builds and drives a GTK window holding a WebKit view of the app's page. create assembles the
 * window, icon, signal handlers and view, and the other methods act on window_ or view_, returning
 * quietly while they are unset. The pointer handlers record left-button presses so that
 * start_dragging and the motion handler can turn a press into a window move, sharing press_ and
 * drag_wanted_. set_badge publishes a launcher count over D-Bus, and quit hides the window, ends
 * the web process and stops the main loop.
 */
#include "shell/window/main_window.h"

#include <string>

#include "shell/app_config.h"

namespace brevora::shell::window {

namespace {

// The page stays on the origin: a link elsewhere and a new window are ignored.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // New-window requests, such as target=_blank links or window.open, are refused.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Other decision kinds, such as responses, keep WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A prefix match on kOrigin decides; a request with no URI is refused.
  if (uri && std::string_view(uri).starts_with(kOrigin)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

MainWindow::MainWindow(GtkApplication* app, const AppConfiguration& config, Bridge& bridge, GMainLoop* loop)
    : app_(app), config_(config), bridge_(bridge), loop_(loop) {}

GtkWindow* MainWindow::gtk_window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }

void MainWindow::create() {
  const WindowSettings& w = config_.window;
  window_ = gtk_application_window_new(app_);
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window_), TRUE);
  gtk_window_set_title(GTK_WINDOW(window_), w.title.c_str());
  // set_icon also sets the icon on window_, so it runs only after the window exists.
  set_icon();
  gtk_window_set_default_size(GTK_WINDOW(window_), w.width, w.height);
  GdkGeometry geometry{};
  geometry.min_width = w.min_width;
  geometry.min_height = w.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  // Closing only hides the window; returning TRUE stops GTK's default destroy, so window_ and
  // view_ stay valid for show().
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<MainWindow*>(self)->hide();
                     return TRUE;
                   }),
                   this);
  // The Full Screen item is checked while the window is full screen.
  g_signal_connect(window_, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer app) -> gboolean {
                     // The app's "fullscreen" action state follows the real window state, so a
                     // change made by any route keeps the menu item in step.
                     GAction* action = g_action_map_lookup_action(G_ACTION_MAP(app), "fullscreen");
                     bool full = (e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
                     if (action) g_simple_action_set_state(G_SIMPLE_ACTION(action), g_variant_new_boolean(full));
                     return FALSE;
                   }),
                   app_);

  WebKitWebContext* context = bridge_.make_context();
  WebKitUserContentManager* content = bridge_.make_content();
  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  // The view holds its own references to the context and content manager, so the ones from bridge_
  // are released here.
  g_object_unref(context);
  g_object_unref(content);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  // Input tracking is connected before the view is shown, so the first press is already recorded.
  track_input();
#ifdef BREVORA_DEV_SERVER_URL
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  webkit_web_view_load_uri(view_, w.url.c_str());
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

void MainWindow::set_icon() {
  const WindowIcon& icon = config_.icon;
  // The pixels must be exactly width × height × 4 bytes of RGBA, e.g. 4096 for a 32×32 icon; any
  // other size skips the icon.
  if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) return;
  // g_bytes_new_static does not copy, so the pixbuf reads config_.icon's pixels in place and
  // config_ must outlive it.
  GBytes* bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
  g_bytes_unref(bytes);
  gtk_window_set_default_icon(pixbuf);
  gtk_window_set_icon(GTK_WINDOW(window_), pixbuf);
  g_object_unref(pixbuf);
}

void MainWindow::show() {
  if (!window_) return;
  gtk_widget_show(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

void MainWindow::hide() {
  if (window_) gtk_widget_hide(window_);
}

void MainWindow::toggle_fullscreen() {
  if (!window_) return;
  GdkWindow* gdk = gtk_widget_get_window(window_);
  // Before the window is realized there is no GdkWindow, and the state reads as not full screen.
  bool full = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
  if (full) {
    gtk_window_unfullscreen(GTK_WINDOW(window_));
  } else {
    gtk_window_fullscreen(GTK_WINDOW(window_));
  }
}

void MainWindow::toggle_maximize() {
  if (!window_) return;
  if (gtk_window_is_maximized(GTK_WINDOW(window_))) {
    gtk_window_unmaximize(GTK_WINDOW(window_));
  } else {
    gtk_window_maximize(GTK_WINDOW(window_));
  }
}

void MainWindow::minimize() {
  if (window_) gtk_window_iconify(GTK_WINDOW(window_));
}

// The pointer's handlers run before the view's own and leave every event to
// it. The key handler runs after the view's: the view hands back a key that
// the page did not take and the engine has no binding for, and the engine
// here binds no undo.
void MainWindow::track_input() {
  g_signal_connect_after(view_, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer data) -> gboolean {
                           // The default modifier mask leaves out lock bits such as Caps Lock and
                           // Num Lock, so they don't stop the shortcut.
                           GdkModifierType mods = static_cast<GdkModifierType>(
                               e->state & gtk_accelerator_get_default_mod_mask());
                           // Lowering the key lets Shift+Z, reported as Z, match too.
                           guint key = gdk_keyval_to_lower(e->keyval);
                           if (key != GDK_KEY_z) return FALSE;
                           // Ctrl+Z undoes and Ctrl+Shift+Z redoes; any other modifier combination
                           // leaves the key unhandled.
                           if (mods == GDK_CONTROL_MASK) {
                             static_cast<MainWindow*>(data)->edit(WEBKIT_EDITING_COMMAND_UNDO);
                             return TRUE;
                           }
                           if (mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) {
                             static_cast<MainWindow*>(data)->edit(WEBKIT_EDITING_COMMAND_REDO);
                             return TRUE;
                           }
                           return FALSE;
                         }),
                         this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer data) -> gboolean {
                     auto* self = static_cast<MainWindow*>(data);
                     // Only a single left press records its root position; GDK_2BUTTON_PRESS and
                     // GDK_3BUTTON_PRESS events leave press_ as it was.
                     if (e->button == 1 && e->type == GDK_BUTTON_PRESS) {
                       self->press_.held = true;
                       self->press_.x = e->x_root;
                       self->press_.y = e->y_root;
                       self->drag_wanted_ = false;
                     }
                     // Returning FALSE lets the view handle the press as usual.
                     return FALSE;
                   }),
                   this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer data) -> gboolean {
                     auto* self = static_cast<MainWindow*>(data);
                     if (e->button == 1) {
                       self->press_.held = false;
                       self->drag_wanted_ = false;
                     }
                     return FALSE;
                   }),
                   this);
  g_signal_connect(view_, "motion-notify-event", G_CALLBACK(+[](GtkWidget* w, GdkEventMotion* e, gpointer data) -> gboolean {
                     auto* self = static_cast<MainWindow*>(data);
                     // A move asked for by start_dragging begins once the button is still down and
                     // the pointer has left GTK's drag threshold around the press.
                     if (self->drag_wanted_ && (e->state & GDK_BUTTON1_MASK) &&
                         gtk_drag_check_threshold(w, static_cast<int>(self->press_.x), static_cast<int>(self->press_.y),
                                                  static_cast<int>(e->x_root), static_cast<int>(e->y_root))) {
                       self->begin_move(e->time);
                     }
                     return FALSE;
                   }),
                   this);
}

void MainWindow::start_dragging() {
  // A drag starts only for a visible window during a recorded left press; otherwise the request is
  // dropped.
  if (!window_ || !gtk_widget_get_visible(window_) || !press_.held) return;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // When the pointer has already moved past the threshold the move starts now; otherwise
  // drag_wanted_ defers it to the motion handler.
  if (gtk_drag_check_threshold(window_, static_cast<int>(press_.x), static_cast<int>(press_.y), x, y)) {
    begin_move(GDK_CURRENT_TIME);
  } else {
    drag_wanted_ = true;
  }
}

// The move starts from the press, so the window catches up with the pointer.
void MainWindow::begin_move(guint32 time) {
  // Clearing both fields makes each press yield at most one move.
  press_.held = false;
  drag_wanted_ = false;
  gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, static_cast<int>(press_.x), static_cast<int>(press_.y), time);
}

void MainWindow::set_badge(const Json& count) {
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_));
  if (!bus) return;
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  // A positive number shows the badge: 3.7 shows 3, while 0, negatives and non-numbers hide it
  // with a count of 0.
  bool visible = count.is_number() && count.get<double>() > 0;
  g_variant_builder_add(&properties, "{sv}", "count",
                        g_variant_new_int64(visible ? static_cast<gint64>(count.get<double>()) : 0));
  g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(visible));
  std::string uri = "application://" + config_.identifier + ".desktop";
  g_dbus_connection_emit_signal(bus, nullptr, "/com/canonical/unity/launcherentry/brevora",
                                "com.canonical.Unity.LauncherEntry", "Update",
                                g_variant_new("(sa{sv})", uri.c_str(), &properties), nullptr);
}

void MainWindow::evaluate(const std::string& script) {
  if (!view_) return;
  // The script runs with no callback, so its result and any error go unreported.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void MainWindow::show_about() {
  if (!window_) return;
  gtk_show_about_dialog(GTK_WINDOW(window_), "program-name", kAppName, "version", kAppVersion, "logo",
                        gtk_window_get_icon(GTK_WINDOW(window_)), nullptr);
}

void MainWindow::edit(const char* command) {
  if (view_) webkit_web_view_execute_editing_command(view_, command);
}

// The window goes at once and its page's process with it: the program ends
// without waiting for that process to notice that its window has gone.
void MainWindow::quit() {
  if (window_) gtk_widget_hide(window_);
  if (view_) webkit_web_view_terminate_web_process(view_);
  g_main_loop_quit(loop_);
}

}  // namespace brevora::shell::window
