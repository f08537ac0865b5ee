#include "shell/window/window_door.h"
#include "shell/window/window_module.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>

#include "shell/app_config.h"
#include "shell/assets.h"
#include "shell/call_route.h"
#include "shell/http_door.h"
#include "shell/ipc_server.h"
#include "shell/restart.h"
#include "util/fs.h"

namespace brevora::shell::window {

namespace {

constexpr const char* kScheme = "brevora";
constexpr const char* kKeyHeader = "X-Brevora-Key";
// The page the window may show, and the pattern of the pages that get the
// key (such patterns name no port).
#ifdef BREVORA_DEV_SERVER_URL
constexpr const char* kOrigin = BREVORA_DEV_SERVER_URL;
constexpr const char* kScriptPattern = "http://localhost/*";
#else
constexpr const char* kOrigin = "brevora://localhost/";
constexpr const char* kScriptPattern = "brevora://localhost/*";
#endif

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Runs `f` on the main loop's thread (at once when called there).
void on_main(std::function<void()> f) {
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(f)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Starts `begin` on the main thread and waits for the value it hands to its
// reply function (which may come later, from a signal).
Json on_main_wait(std::function<void(std::function<void(Json)>)> begin) {
  auto promise = std::make_shared<std::promise<Json>>();
  std::future<Json> value = promise->get_future();
  on_main([begin = std::move(begin), promise] {
    begin([promise](Json v) { promise->set_value(std::move(v)); });
  });
  return value.get();
}

std::string read_stream(GInputStream* stream) {
  std::string out;
  if (!stream) return out;
  char buffer[64 * 1024];
  while (true) {
    gsize got = 0;
    if (!g_input_stream_read_all(stream, buffer, sizeof buffer, &got, nullptr, nullptr)) break;
    out.append(buffer, got);
    if (got < sizeof buffer) break;
  }
  return out;
}

// `policy`, when given, is the page's content security policy.
void respond(WebKitURISchemeRequest* request, int status, const std::string& type, const std::string& body,
             const std::string* policy = nullptr) {
  gpointer copy = g_memdup2(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_data(copy, static_cast<gssize>(body.size()), g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (policy) soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void refuse(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "refused");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

std::string js_string(std::string_view text) { return json::compact(Json(std::string(text))); }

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
          if (ext.is_string()) gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
        }
      }
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
    }
  }
  return dialog;
}

// The dialog's settings, given flat or inside "options".
Json dialog_options(const Json& args) {
  return args.contains("options") && args["options"].is_object() ? args["options"] : args;
}

bool flag(const Json& args, const char* key) { return args.contains(key) && args[key].is_boolean() && args[key].get<bool>(); }

}  // namespace

bool display_available() {
  // The window's class names the desktop entry (com.brevora.app.desktop),
  // so launchers match the window to its entry and icon.
  g_set_prgname("brevora");
  if (!gtk_init_check(nullptr, nullptr)) return false;
  gdk_set_program_class(kAppIdentifier);
  return true;
}

bool activate_running_instance(const std::string& identifier) {
  if (!g_application_id_is_valid(identifier.c_str())) return false;
  GApplication* app = g_application_new(identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  bool remote = g_application_register(app, nullptr, nullptr) && g_application_get_is_remote(app);
  if (remote) {
    g_application_activate(app);
    if (GDBusConnection* bus = g_application_get_dbus_connection(app)) g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  g_object_unref(app);
  return remote;
}

struct WindowDoor::Impl {
  CommandThread& commands;
  EventBus& events;
  ShellServices& services;
  const AppConfiguration& config;
  Options options;
  GtkApplication* app = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  int subscription = 0;
  std::atomic<bool> first_call_seen{false};

  Impl(CommandThread& c, EventBus& e, ShellServices& s, const AppConfiguration& cfg, Options o)
      : commands(c), events(e), services(s), config(cfg), options(std::move(o)) {}

  // ---- The window -------------------------------------------------------

  void show_main() {
    if (!window) return;
    gtk_widget_show(window);
    gtk_window_present(GTK_WINDOW(window));
  }

  void hide_main() {
    if (window) gtk_widget_hide(window);
  }

  WebKitWebContext* make_context() {
    std::string data = fs::join(g_get_user_data_dir(), "brevora");
    std::string cache = fs::join(g_get_user_cache_dir(), "brevora");
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_register_uri_scheme(
        context, kScheme,
        [](WebKitURISchemeRequest* request, gpointer self) { static_cast<Impl*>(self)->serve(request); }, this,
        nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    return context;
  }

  WebKitUserContentManager* make_content() {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string source = "window.__brevora = Object.assign(window.__brevora || {}, {key: " + js_string(options.key) +
                         "});";
    const char* allow[] = {kScriptPattern, nullptr};
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    return content;
  }

  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && starts_with(uri, kOrigin)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  void create_window() {
    const WindowSettings& w = config.window;
    window = gtk_application_window_new(app);
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), TRUE);
    gtk_window_set_title(GTK_WINDOW(window), w.title.c_str());
    set_icon();
    gtk_window_set_default_size(GTK_WINDOW(window), w.width, w.height);
    GdkGeometry geometry{};
    geometry.min_width = w.min_width;
    geometry.min_height = w.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       static_cast<Impl*>(self)->hide_main();
                       return TRUE;
                     }),
                     this);

    WebKitWebContext* context = make_context();
    WebKitUserContentManager* content = make_content();
    view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(context);
    g_object_unref(content);
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
#ifdef BREVORA_DEV_SERVER_URL
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_uri(view, w.url.c_str());
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
  }

  void set_icon() {
    const WindowIcon& icon = config.icon;
    if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) return;
    GBytes* bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
    g_bytes_unref(bytes);
    gtk_window_set_default_icon(pixbuf);
    gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
    g_object_unref(pixbuf);
  }

  void toggle_fullscreen() {
    if (!window) return;
    GdkWindow* gdk = gtk_widget_get_window(window);
    bool full = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
    if (full) {
      gtk_window_unfullscreen(GTK_WINDOW(window));
    } else {
      gtk_window_fullscreen(GTK_WINDOW(window));
    }
  }

  // The setup step: the window, the event delivery, then the socket server.
  void setup() {
    create_window();
    subscription = events.subscribe([this](const Event& e) {
      std::string script = "(function(b){if(b&&typeof b.emit==='function')b.emit(" + js_string(e.name) + "," +
                           e.payload + ");})(window.__brevora);";
      on_main([this, script = std::move(script)] {
        if (view) webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                      nullptr);
      });
    });
    ipc_server::start(events, [this] { on_main([this] { show_main(); }); });
    start_dev_backend();
  }

  // Development builds: the bridge on a loopback port for the development
  // server to forward to, with the same key, so the page behaves as it does
  // on the embedded assets.
  std::unique_ptr<HttpDoor> dev_backend;
  std::thread dev_backend_thread;

  void start_dev_backend() {
    if (config.dev_backend_port == 0) return;
    dev_backend = std::make_unique<HttpDoor>(commands, events, services,
                                             HttpDoor::Options{config.dev_backend_port, options.key});
    Result<int> port = dev_backend->bind();
    if (!port) {
      std::fprintf(stderr, "brevora: the development bridge cannot listen on port %d: %s\n", config.dev_backend_port,
                   port.error().c_str());
      dev_backend.reset();
      return;
    }
    dev_backend_thread = std::thread([this] { dev_backend->run(); });
  }

  void stop_dev_backend() {
    if (!dev_backend) return;
    dev_backend->stop();
    if (dev_backend_thread.joinable()) dev_backend_thread.join();
    dev_backend.reset();
  }

  // The window's menu bar: "Brevora" (Close Window, Quit) and "View" (Full
  // Screen), drawn in the window itself, since current desktops draw no
  // application menu. The title bar stays the system's.
  void install_menu() {
    static const GActionEntry kActions[] = {
        {"quit", +[](GSimpleAction*, GVariant*, gpointer self) { static_cast<Impl*>(self)->quit(); }, nullptr,
         nullptr, nullptr, {}},
        {"close-window", +[](GSimpleAction*, GVariant*, gpointer self) { static_cast<Impl*>(self)->hide_main(); },
         nullptr, nullptr, nullptr, {}},
        {"fullscreen", +[](GSimpleAction*, GVariant*, gpointer self) { static_cast<Impl*>(self)->toggle_fullscreen(); },
         nullptr, nullptr, nullptr, {}},
    };
    g_action_map_add_action_entries(G_ACTION_MAP(app), kActions, G_N_ELEMENTS(kActions), this);
    GMenu* app_section = g_menu_new();
    g_menu_append(app_section, "Close Window", "app.close-window");
    g_menu_append(app_section, "Quit", "app.quit");
    GMenu* view_section = g_menu_new();
    g_menu_append(view_section, "Full Screen", "app.fullscreen");
    GMenu* bar = g_menu_new();
    g_menu_append_submenu(bar, kAppName, G_MENU_MODEL(app_section));
    g_menu_append_submenu(bar, "View", G_MENU_MODEL(view_section));
    gtk_application_set_menubar(app, G_MENU_MODEL(bar));
    g_object_unref(bar);
    g_object_unref(view_section);
    g_object_unref(app_section);
    const char* quit_keys[] = {"<Primary>q", nullptr};
    const char* close_keys[] = {"<Primary>w", nullptr};
    const char* fullscreen_keys[] = {"F11", nullptr};
    gtk_application_set_accels_for_action(app, "app.quit", quit_keys);
    gtk_application_set_accels_for_action(app, "app.close-window", close_keys);
    gtk_application_set_accels_for_action(app, "app.fullscreen", fullscreen_keys);
  }

  void quit() {
    if (app) g_application_quit(G_APPLICATION(app));
  }

  // ---- The scheme ---------------------------------------------------------

  void serve(WebKitURISchemeRequest* request) {
    std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
    if (starts_with(path, "/ipc/")) {
      call(request, path.substr(5));
      return;
    }
    if (!options.test_page.empty()) {
      Result<std::string> page = fs::read_bytes(options.test_page);
      respond(request, page ? 200 : 404, "text/html", page ? *page : "Not Found");
      return;
    }
    std::optional<AssetResponse> asset = find_asset(path);
    if (!asset) {
      respond(request, 404, "text/plain", "Not Found", &content_security_policy());
      return;
    }
    respond(request, 200, asset->content_type, asset->body, &content_security_policy());
  }

  void call(WebKitURISchemeRequest* request, const std::string& raw_name) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* key = headers ? soup_message_headers_get_one(headers, kKeyHeader) : nullptr;
    if (!method || std::string_view(method) != "POST" || !key || !constant_time_equal(key, options.key)) {
      refuse(request);
      return;
    }
    char* unescaped = g_uri_unescape_string(raw_name.c_str(), nullptr);
    if (!unescaped) {
      refuse(request);
      return;
    }
    std::string name = unescaped;
    g_free(unescaped);
    const char* type = soup_message_headers_get_one(headers, "Content-Type");
    GInputStream* body_stream = webkit_uri_scheme_request_get_http_body(request);
    std::string body = read_stream(body_stream);
    if (body_stream) g_object_unref(body_stream);
    Payload payload = read_call_payload(type ? type : "", body);

    g_object_ref(request);
    auto finish = [request](Answer answer) {
      on_main([request, answer = std::move(answer)] {
        respond(request, answer.ok ? 200 : 400, "application/json", answer.json);
        g_object_unref(request);
      });
    };
    if (options.trace_first_command && !is_service_call(name) && !first_call_seen.exchange(true)) {
      std::fprintf(stderr, "brevora: first command %s\n", name.c_str());
      std::fflush(stderr);
    }
    route_call(commands, services, std::move(name), std::move(payload), finish);
  }

  // ---- The window's services ------------------------------------------------

  Json open_dialog(const Json& args) {
    return on_main_wait([this, args](std::function<void(Json)> reply) {
      bool directory = flag(args, "directory");
      bool multiple = flag(args, "multiple");
      GtkFileChooserNative* dialog = file_dialog(GTK_WINDOW(window), args,
                                                 directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                           : GTK_FILE_CHOOSER_ACTION_OPEN);
      gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
      connect_response(dialog, [multiple, reply](GtkFileChooser* chooser, bool accepted) {
        if (!accepted) return reply(nullptr);
        GSList* files = gtk_file_chooser_get_filenames(chooser);
        Json paths = Json::array();
        for (GSList* f = files; f; f = f->next) paths.push_back(std::string(static_cast<char*>(f->data)));
        g_slist_free_full(files, g_free);
        if (multiple) return reply(paths);
        reply(paths.empty() ? Json(nullptr) : paths[0]);
      });
    });
  }

  Json save_dialog(const Json& args) {
    return on_main_wait([this, args](std::function<void(Json)> reply) {
      GtkFileChooserNative* dialog = file_dialog(GTK_WINDOW(window), args, GTK_FILE_CHOOSER_ACTION_SAVE);
      gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
      if (args.contains("defaultPath") && args["defaultPath"].is_string()) {
        std::string path = args["defaultPath"].get<std::string>();
        std::string folder = fs::parent(path);
        if (!folder.empty() && fs::is_dir(folder)) {
          gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.c_str());
        }
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), fs::file_name(path).c_str());
      }
      connect_response(dialog, [reply](GtkFileChooser* chooser, bool accepted) {
        char* file = accepted ? gtk_file_chooser_get_filename(chooser) : nullptr;
        reply(file ? Json(std::string(file)) : Json(nullptr));
        g_free(file);
      });
    });
  }

  using Response = std::function<void(GtkFileChooser*, bool accepted)>;

  static void connect_response(GtkFileChooserNative* dialog, Response on_response) {
    auto* held = new Response(std::move(on_response));
    g_signal_connect_data(
        dialog, "response",
        G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
          (*static_cast<Response*>(data))(GTK_FILE_CHOOSER(d), response == GTK_RESPONSE_ACCEPT);
          g_object_unref(d);
        }),
        held, [](gpointer data, GClosure*) { delete static_cast<Response*>(data); }, GConnectFlags{});
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }

  // The launcher entry's badge (Unity's LauncherEntry signal) when a session
  // bus exists; nothing otherwise.
  void set_badge(const Json& count) {
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app));
    if (!bus) return;
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    bool visible = count.is_number() && count.get<double>() > 0;
    g_variant_builder_add(&properties, "{sv}", "count",
                          g_variant_new_int64(visible ? static_cast<gint64>(count.get<double>()) : 0));
    g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(visible));
    std::string uri = "application://" + config.identifier + ".desktop";
    g_dbus_connection_emit_signal(bus, nullptr, "/com/canonical/unity/launcherentry/brevora",
                                  "com.canonical.Unity.LauncherEntry", "Update",
                                  g_variant_new("(sa{sv})", uri.c_str(), &properties), nullptr);
  }

  void start_dragging() {
    if (!window || !gtk_widget_get_visible(window)) return;
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(window), 1, x, y, GDK_CURRENT_TIME);
  }

  void toggle_maximize() {
    if (!window) return;
    if (gtk_window_is_maximized(GTK_WINDOW(window))) {
      gtk_window_unmaximize(GTK_WINDOW(window));
    } else {
      gtk_window_maximize(GTK_WINDOW(window));
    }
  }

  // Runs `act` on the main thread and answers null.
  Json on_main_null(std::function<void()> act) {
    return on_main_wait([act = std::move(act)](std::function<void(Json)> reply) {
      act();
      reply(nullptr);
    });
  }
};

WindowDoor::WindowDoor(CommandThread& commands, EventBus& events, ShellServices& services,
                       const AppConfiguration& config, Options options)
    : impl_(std::make_unique<Impl>(commands, events, services, config, std::move(options))) {
  impl_->app = gtk_application_new(config.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  Impl* impl = impl_.get();
  g_signal_connect(impl->app, "startup", G_CALLBACK(+[](GApplication*, gpointer self) {
                     static_cast<Impl*>(self)->install_menu();
                   }),
                   impl);
  g_signal_connect(impl->app, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                     Impl* i = static_cast<Impl*>(self);
                     if (!i->window) {
                       i->setup();
                     } else {
                       i->show_main();
                     }
                   }),
                   impl);
}

WindowDoor::~WindowDoor() {
  if (impl_->subscription) impl_->events.unsubscribe(impl_->subscription);
  if (impl_->app) g_object_unref(impl_->app);
}

bool WindowDoor::register_primary() {
  GApplication* app = G_APPLICATION(impl_->app);
  if (!g_application_register(app, nullptr, nullptr)) return true;  // no bus: run on our own
  if (!g_application_get_is_remote(app)) {
    // The restarted process must find the name free, not still ours.
    std::string id = impl_->config.identifier;
    add_restart_step([app, id] {
      GDBusConnection* bus = g_application_get_dbus_connection(app);
      if (!bus) return;
      GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "ReleaseName",
                                                    g_variant_new("(s)", id.c_str()), nullptr,
                                                    G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
      if (reply) g_variant_unref(reply);
    });
    return true;
  }
  g_application_activate(app);
  if (GDBusConnection* bus = g_application_get_dbus_connection(app)) g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  return false;
}

void WindowDoor::add_window_services(ShellServices& services) {
  Impl* impl = impl_.get();
  services.add("plugin:dialog|open",
               [impl](const Json& args) -> Result<Json> { return impl->open_dialog(dialog_options(args)); });
  services.add("plugin:dialog|save",
               [impl](const Json& args) -> Result<Json> { return impl->save_dialog(dialog_options(args)); });
  services.add("plugin:window|set_badge_count", [impl](const Json& args) -> Result<Json> {
    Json count = args.contains("count") ? args["count"] : Json(nullptr);
    return impl->on_main_null([impl, count] { impl->set_badge(count); });
  });
  services.add("plugin:window|start_dragging",
               [impl](const Json&) -> Result<Json> { return impl->on_main_null([impl] { impl->start_dragging(); }); });
  services.add("plugin:window|toggle_maximize",
               [impl](const Json&) -> Result<Json> { return impl->on_main_null([impl] { impl->toggle_maximize(); }); });
}

int WindowDoor::run() {
  int status = g_application_run(G_APPLICATION(impl_->app), 0, nullptr);
  impl_->stop_dev_backend();
  ipc_server::stop();
  return status;
}

void WindowDoor::quit() {
  Impl* impl = impl_.get();
  on_main([impl] { impl->quit(); });
}

namespace {

int run_window(CommandThread& commands, EventBus& events, ShellServices& services, const AppConfiguration& config,
               const Options& options, const QuitHook& on_quit) {
  WindowDoor door(commands, events, services, config, options);
  if (!door.register_primary()) return 0;
  door.add_window_services(services);
  on_quit([&door] { door.quit(); });
  return door.run();
}

constexpr Module kModule{display_available, activate_running_instance, run_window};

}  // namespace

}  // namespace brevora::shell::window

extern "C" __attribute__((visibility("default"))) const brevora::shell::window::Module* brevora_window_module() {
  return &brevora::shell::window::kModule;
}
