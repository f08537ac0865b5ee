#include "shell/window/window_door.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <memory>
#include <thread>

#include "shell/app_config.h"
#include "shell/http_door.h"
#include "shell/ipc_server.h"
#include "shell/restart.h"
#include "shell/window/dialogs.h"
#include "shell/window/main_thread.h"
#include "shell/window/main_window.h"
#include "shell/window/scheme.h"
#include "shell/window/window_module.h"

namespace brevora::shell::window {

namespace {

// True when the machine has a GPU render node (/dev/dri/renderD*).
bool has_render_node() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (!dir) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dir)) {
    if (g_str_has_prefix(name, "renderD")) found = true;
  }
  g_dir_close(dir);
  return found;
}

}  // namespace

bool display_available() {
  // Without a GPU, WebKit's DMA-BUF renderer draws through software GL, and
  // its other renderer shows the page about 100 ms sooner (under Xvfb). A
  // machine with a render node keeps the GPU's path; a value the user set
  // stays.
  if (!has_render_node()) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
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
  // The owner's; they outlive the door.
  CommandThread& commands;
  EventBus& events;
  ShellServices& services;
  const AppConfiguration& config;
  Options options;
  GtkApplication* app;  // the door's own reference, dropped with the door
  GMainLoop* loop;      // run by run(), ended by Quit
  Bridge bridge;
  MainWindow window;
  int subscription = 0;

  Impl(CommandThread& c, EventBus& e, ShellServices& s, const AppConfiguration& cfg, Options o)
      : commands(c),
        events(e),
        services(s),
        config(cfg),
        options(std::move(o)),
        app(gtk_application_new(cfg.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS)),
        loop(g_main_loop_new(nullptr, FALSE)),
        bridge(c, s, options),
        window(app, cfg, bridge, loop) {}

  ~Impl() { g_main_loop_unref(loop); }

  // The setup step: the window, the event delivery, then the socket server.
  void setup() {
    window.create();
    subscription = events.subscribe([this](const Event& e) {
      on_main([this, script = emit_script(e)] { window.evaluate(script); });
    });
    ipc_server::start(events, [this] { on_main([this] { window.show(); }); });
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
                                             HttpDoor::Options{config.dev_backend_port, options.key, {}, {}});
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
};

WindowDoor::WindowDoor(CommandThread& commands, EventBus& events, ShellServices& services,
                       const AppConfiguration& config, Options options)
    : impl_(std::make_unique<Impl>(commands, events, services, config, std::move(options))) {
  Impl* impl = impl_.get();
  g_signal_connect(impl->app, "startup", G_CALLBACK(+[](GApplication*, gpointer self) {
                     static_cast<Impl*>(self)->window.install_menu();
                   }),
                   impl);
  g_signal_connect(impl->app, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                     Impl* i = static_cast<Impl*>(self);
                     if (!i->window.created()) {
                       i->setup();
                     } else {
                       i->window.show();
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
  MainWindow* window = &impl_->window;
  services.add("plugin:dialog|open",
               [window](const Json& args) -> Result<Json> { return open_dialog(*window, args); });
  services.add("plugin:dialog|save",
               [window](const Json& args) -> Result<Json> { return save_dialog(*window, args); });
  services.add("plugin:window|set_badge_count", [window](const Json& args) -> Result<Json> {
    Json count = args.contains("count") ? args["count"] : Json(nullptr);
    return on_main_null([window, count] { window->set_badge(count); });
  });
  services.add("plugin:window|start_dragging",
               [window](const Json&) -> Result<Json> { return on_main_null([window] { window->start_dragging(); }); });
  services.add("plugin:window|toggle_maximize",
               [window](const Json&) -> Result<Json> { return on_main_null([window] { window->toggle_maximize(); }); });
}

// The door runs the loop itself rather than through g_application_run(),
// whose end runs GTK's shutdown: once a file dialog has been used, that
// rewrites the recent-files list with two disk syncs (a second and more on a
// busy disk), though GTK saved each change to the list when it was made.
// What the desktop keeps of this process is handed over here instead.
int WindowDoor::run() {
  GApplication* app = G_APPLICATION(impl_->app);
  if (!g_application_get_is_registered(app)) {
    GError* error = nullptr;
    if (!g_application_register(app, nullptr, &error)) {
      std::fprintf(stderr, "brevora: cannot register the application: %s\n", error ? error->message : "unknown error");
      if (error) g_error_free(error);
      return 1;
    }
  }
  g_application_activate(app);
  g_main_loop_run(impl_->loop);
  // A clipboard manager, where the desktop runs one, takes what was copied.
  gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  g_settings_sync();
  if (GDBusConnection* bus = g_application_get_dbus_connection(app)) g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  impl_->stop_dev_backend();
  ipc_server::stop();
  return 0;
}

void WindowDoor::quit() {
  Impl* impl = impl_.get();
  on_main([impl] { impl->window.quit(); });
}

namespace {

int run_window(CommandThread& commands, EventBus& events, ShellServices& services, const AppConfiguration& config,
               const Options& options, const QuitHook& on_quit) {
  WindowDoor door(commands, events, services, config, options);
  if (!door.register_primary()) return 0;
  door.add_window_services(services);
  on_quit([&door] { door.quit(); });
  int status = door.run();
  on_quit({});
  return status;
}

constexpr Module kModule{display_available, activate_running_instance, run_window};

}  // namespace

}  // namespace brevora::shell::window

extern "C" __attribute__((visibility("default"))) const brevora::shell::window::Module* brevora_window_module() {
  return &brevora::shell::window::kModule;
}
