// MainWindow's menu bar: its actions, its menus and the keys they show.

#include "shell/window/main_window.h"

#include <initializer_list>
#include <string>
#include <utility>

#include "shell/app_config.h"

namespace brevora::shell::window {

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

}  // namespace brevora::shell::window
