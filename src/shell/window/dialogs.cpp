/*
 * Shows GTK native open and save dialogs on the main thread while the calling thread waits for the
 * answer. open_dialog and save_dialog build the chooser through file_dialog, which applies the
 * title, filters and starting folder, and connect_response wires the reply that ends
 * on_main_wait's wait. The remembered project path, shared across threads under g_project_mutex,
 * decides the starting folder.
 */
#include "shell/window/dialogs.h"

#include <gtk/gtk.h>

#include <functional>
#include <mutex>
#include <string>

#include "shell/window/main_thread.h"
#include "util/fs.h"

namespace brevora::shell::window {

namespace {

// Guards g_project, written by remember_open_project from any thread and read by start_folder
// inside the main-thread dialog setup.
std::mutex g_project_mutex;
std::string g_project;

// The folder a dialog starts in.
std::string start_folder() {
  std::string project;
  {
    std::lock_guard lock(g_project_mutex);
    project = g_project;
  }
  // For a project at /home/u/work/site the dialog starts in /home/u/work; when that parent is
  // empty or not a directory it starts in the home folder.
  std::string parent = fs::parent(project);
  if (!parent.empty() && fs::is_dir(parent)) return parent;
  return g_get_home_dir();
}

GtkFileChooserNative* file_dialog(GtkWindow* parent, const Json& args, GtkFileChooserAction action) {
  std::string title = args.contains("title") && args["title"].is_string() ? args["title"].get<std::string>() : "";
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), parent, action, nullptr, nullptr);
  if (args.contains("filters") && args["filters"].is_array()) {
    for (const Json& f : args["filters"]) {
      if (!f.is_object()) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      if (f.contains("name") && f["name"].is_string()) gtk_file_filter_set_name(filter, f["name"].get<std::string>().c_str());
      if (f.contains("extensions") && f["extensions"].is_array()) {
        for (const Json& ext : f["extensions"]) {
          // Each extension becomes a glob, so ["md", "txt"] matches *.md and *.txt; non-text
          // entries are skipped.
          if (ext.is_string()) gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
        }
      }
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
    }
  }
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start_folder().c_str());
  return dialog;
}

// The dialog's settings, given flat or inside "options".
Json dialog_options(const Json& args) {
  // A non-object "options" is ignored and the flat arguments are read instead.
  return args.contains("options") && args["options"].is_object() ? args["options"] : args;
}

// Only a JSON true sets a flag; a missing key, false, or the text "true" all read as false.
bool flag(const Json& args, const char* key) { return args.contains(key) && args[key].is_boolean() && args[key].get<bool>(); }

using Response = std::function<void(GtkFileChooser*, bool accepted)>;

void connect_response(GtkFileChooserNative* dialog, Response on_response) {
  // The reply is heap-held for the signal's lifetime; the closure's destroy notifier deletes it
  // when the handler is disconnected or the dialog finalized.
  auto* held = new Response(std::move(on_response));
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
        (*static_cast<Response*>(data))(GTK_FILE_CHOOSER(d), response == GTK_RESPONSE_ACCEPT);
        // Drops the reference gtk_file_chooser_native_new returned, so the dialog is freed once it
        // has responded.
        g_object_unref(d);
      }),
      held, [](gpointer data, GClosure*) { delete static_cast<Response*>(data); }, GConnectFlags{});
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

void remember_open_project(const std::string& folder) {
  std::lock_guard lock(g_project_mutex);
  g_project = folder;
}

Json open_dialog(const MainWindow& window, const Json& args) {
  return on_main_wait([&window, args = dialog_options(args)](std::function<void(Json)> reply) {
    bool directory = flag(args, "directory");
    bool multiple = flag(args, "multiple");
    GtkFileChooserNative* dialog = file_dialog(window.gtk_window(), args,
                                               directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                         : GTK_FILE_CHOOSER_ACTION_OPEN);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
    connect_response(dialog, [multiple, reply](GtkFileChooser* chooser, bool accepted) {
      // Cancelling or closing answers null whatever "multiple" says.
      if (!accepted) return reply(nullptr);
      GSList* files = gtk_file_chooser_get_filenames(chooser);
      Json paths = Json::array();
      for (GSList* f = files; f; f = f->next) paths.push_back(std::string(static_cast<char*>(f->data)));
      g_slist_free_full(files, g_free);
      if (multiple) return reply(paths);
      // Without "multiple" only the first path is answered, or null when none came back.
      reply(paths.empty() ? Json(nullptr) : paths[0]);
    });
  });
}

Json save_dialog(const MainWindow& window, const Json& args) {
  return on_main_wait([&window, args = dialog_options(args)](std::function<void(Json)> reply) {
    GtkFileChooserNative* dialog = file_dialog(window.gtk_window(), args, GTK_FILE_CHOOSER_ACTION_SAVE);
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    if (args.contains("defaultPath") && args["defaultPath"].is_string()) {
      std::string path = args["defaultPath"].get<std::string>();
      std::string folder = fs::parent(path);
      if (!folder.empty() && fs::is_dir(folder)) {
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.c_str());
      }
      // For a defaultPath of /tmp/out/report.pdf the chooser opens in /tmp/out when that folder
      // exists, else in the start folder, and proposes report.pdf.
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), fs::file_name(path).c_str());
    }
    connect_response(dialog, [reply](GtkFileChooser* chooser, bool accepted) {
      // gtk_file_chooser_get_filename answers a newly allocated string or null, and g_free accepts
      // either.
      char* file = accepted ? gtk_file_chooser_get_filename(chooser) : nullptr;
      reply(file ? Json(std::string(file)) : Json(nullptr));
      g_free(file);
    });
  });
}

}  // namespace brevora::shell::window
