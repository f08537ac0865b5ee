#include "shell/window/main_window.h"

#include <initializer_list>
#include <string>
#include <utility>

#include "shell/app_config.h"

namespace brevora::shell::window {

namespace {

// The page stays on the origin: a link elsewhere and a new window are ignored.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && std::string_view(uri).starts_with(kOrigin)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

MainWindow::MainWindow(GtkApplication* app, const AppConfiguration& config, Bridge& bridge)
    : app_(app), config_(config), bridge_(bridge) {}

GtkWindow* MainWindow::gtk_window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }

void MainWindow::create() {
  const WindowSettings& w = config_.window;
  window_ = gtk_application_window_new(app_);
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window_), TRUE);
  gtk_window_set_title(GTK_WINDOW(window_), w.title.c_str());
  set_icon();
  gtk_window_set_default_size(GTK_WINDOW(window_), w.width, w.height);
  GdkGeometry geometry{};
  geometry.min_width = w.min_width;
  geometry.min_height = w.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<MainWindow*>(self)->hide();
                     return TRUE;
                   }),
                   this);
  // The Full Screen item is checked while the window is full screen.
  g_signal_connect(window_, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer app) -> gboolean {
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
  g_object_unref(context);
  g_object_unref(content);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(decide_policy), nullptr);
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
  if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) return;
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
                           GdkModifierType mods = static_cast<GdkModifierType>(
                               e->state & gtk_accelerator_get_default_mod_mask());
                           guint key = gdk_keyval_to_lower(e->keyval);
                           if (key != GDK_KEY_z) return FALSE;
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
                     if (e->button == 1 && e->type == GDK_BUTTON_PRESS) {
                       self->press_.held = true;
                       self->press_.x = e->x_root;
                       self->press_.y = e->y_root;
                       self->drag_wanted_ = false;
                     }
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
  if (!window_ || !gtk_widget_get_visible(window_) || !press_.held) return;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  if (gtk_drag_check_threshold(window_, static_cast<int>(press_.x), static_cast<int>(press_.y), x, y)) {
    begin_move(GDK_CURRENT_TIME);
  } else {
    drag_wanted_ = true;
  }
}

// The move starts from the press, so the window catches up with the pointer.
void MainWindow::begin_move(guint32 time) {
  press_.held = false;
  drag_wanted_ = false;
  gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, static_cast<int>(press_.x), static_cast<int>(press_.y), time);
}

void MainWindow::set_badge(const Json& count) {
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_));
  if (!bus) return;
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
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

namespace {

struct MenuItem {
  const char* label;
  const char* action;
  const char* shown_keys;  // keys the item shows but does not bind; nullptr for none
};

using MenuSections = std::initializer_list<std::initializer_list<MenuItem>>;

GMenuItem* menu_entry(const MenuItem& item, bool with_keys) {
  GMenuItem* entry = g_menu_item_new(item.label, item.action);
  if (with_keys && item.shown_keys) g_menu_item_set_attribute(entry, "accel", "s", item.shown_keys);
  return entry;
}

// A menu of sections (a separator between two), its items without their keys.
GMenu* make_menu(MenuSections sections) {
  GMenu* menu = g_menu_new();
  for (const auto& items : sections) {
    GMenu* section = g_menu_new();
    for (const MenuItem& item : items) {
      GMenuItem* entry = menu_entry(item, false);
      g_menu_append_item(section, entry);
      g_object_unref(entry);
    }
    g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
  }
  return menu;
}

// Gives the items of a menu made from `sections` the keys they show. GTK
// binds the keys it finds on the items when the menu bar is set, so this
// runs after that: the keys then stay with whatever has the focus.
void show_keys(GMenu* menu, MenuSections sections) {
  int at = 0;
  for (const auto& items : sections) {
    GMenuModel* model = g_menu_model_get_item_link(G_MENU_MODEL(menu), at++, G_MENU_LINK_SECTION);
    int index = 0;
    for (const MenuItem& item : items) {
      if (item.shown_keys && model && G_IS_MENU(model)) {
        GMenuItem* entry = menu_entry(item, true);
        g_menu_remove(G_MENU(model), index);
        g_menu_insert_item(G_MENU(model), index, entry);
        g_object_unref(entry);
      }
      ++index;
    }
    if (model) g_object_unref(model);
  }
}

template <void (MainWindow::*Act)()>
void run_action(GSimpleAction*, GVariant*, gpointer self) {
  (static_cast<MainWindow*>(self)->*Act)();
}

}  // namespace

// Drawn in the window itself, since current desktops draw no application
// menu. The title bar stays the system's. Services and Hide Others mean
// nothing here, and an empty Help menu would only open onto nothing.
void MainWindow::install_menu() {
  static const GActionEntry kActions[] = {
      {"about", run_action<&MainWindow::show_about>, nullptr, nullptr, nullptr, {}},
      {"hide", run_action<&MainWindow::minimize>, nullptr, nullptr, nullptr, {}},
      {"quit", run_action<&MainWindow::quit>, nullptr, nullptr, nullptr, {}},
      {"close-window", run_action<&MainWindow::hide>, nullptr, nullptr, nullptr, {}},
      {"fullscreen", run_action<&MainWindow::toggle_fullscreen>, nullptr, "false", nullptr, {}},
      {"minimize", run_action<&MainWindow::minimize>, nullptr, nullptr, nullptr, {}},
      {"maximize", run_action<&MainWindow::toggle_maximize>, nullptr, nullptr, nullptr, {}},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(app_), kActions, G_N_ELEMENTS(kActions), this);
  static const std::pair<const char*, const char*> kEditing[] = {
      {"undo", WEBKIT_EDITING_COMMAND_UNDO}, {"redo", WEBKIT_EDITING_COMMAND_REDO},
      {"cut", WEBKIT_EDITING_COMMAND_CUT},   {"copy", WEBKIT_EDITING_COMMAND_COPY},
      {"paste", WEBKIT_EDITING_COMMAND_PASTE}, {"select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL},
  };
  for (const auto& [name, command] : kEditing) {
    GSimpleAction* action = g_simple_action_new(name, nullptr);
    // The command's name travels as the action's data.
    g_object_set_data(G_OBJECT(action), "brevora-command", const_cast<char*>(command));
    g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction* a, GVariant*, gpointer self) {
                       static_cast<MainWindow*>(self)->edit(
                           static_cast<const char*>(g_object_get_data(G_OBJECT(a), "brevora-command")));
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action));
    g_object_unref(action);
  }

  std::string about = std::string("About ") + kAppName;
  const MenuSections edit_sections = {
      {{"Undo", "app.undo", "<Primary>z"}, {"Redo", "app.redo", "<Primary><Shift>z"}},
      {{"Cut", "app.cut", "<Primary>x"},
       {"Copy", "app.copy", "<Primary>c"},
       {"Paste", "app.paste", "<Primary>v"},
       {"Select All", "app.select-all", "<Primary>a"}}};
  GMenu* edit_menu = make_menu(edit_sections);
  GMenu* menus[] = {
      make_menu({{{about.c_str(), "app.about", nullptr}}, {{"Hide", "app.hide", nullptr}}, {{"Quit", "app.quit", nullptr}}}),
      make_menu({{{"Close Window", "app.close-window", nullptr}}}),
      edit_menu,
      make_menu({{{"Full Screen", "app.fullscreen", nullptr}}}),
      make_menu({{{"Minimize", "app.minimize", nullptr}, {"Maximize", "app.maximize", nullptr}},
                 {{"Close Window", "app.close-window", nullptr}}}),
  };
  const char* titles[] = {kAppName, "File", "Edit", "View", "Window"};
  GMenu* bar = g_menu_new();
  for (std::size_t i = 0; i < G_N_ELEMENTS(menus); ++i) {
    g_menu_append_submenu(bar, titles[i], G_MENU_MODEL(menus[i]));
  }
  gtk_application_set_menubar(app_, G_MENU_MODEL(bar));
  show_keys(edit_menu, edit_sections);
  for (GMenu* m : menus) g_object_unref(m);
  g_object_unref(bar);
  const char* quit_keys[] = {"<Primary>q", nullptr};
  const char* close_keys[] = {"<Primary>w", nullptr};
  const char* fullscreen_keys[] = {"F11", nullptr};
  gtk_application_set_accels_for_action(app_, "app.quit", quit_keys);
  gtk_application_set_accels_for_action(app_, "app.close-window", close_keys);
  gtk_application_set_accels_for_action(app_, "app.fullscreen", fullscreen_keys);
}

// The window goes at once and its page's process with it: the program ends
// without waiting for that process to notice that its window has gone.
void MainWindow::quit() {
  if (window_) gtk_widget_hide(window_);
  if (view_) webkit_web_view_terminate_web_process(view_);
  if (app_) g_application_quit(G_APPLICATION(app_));
}

}  // namespace brevora::shell::window
