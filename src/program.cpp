#include "program.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agents/cli_probe.h"
#include "shell/command_thread.h"
#include "shell/configuration.h"
#include "shell/display_probe.h"
#include "shell/event_bus.h"
#include "shell/http_door.h"
#include "shell/initial_path.h"
#include "shell/ipc_server.h"
#include "shell/restart.h"
#include "shell/services.h"
#include "shell/updater/updater_services.h"
#include "shell/window/window_module.h"
#include "util/random.h"

namespace brevora {

namespace {

// The exit status of a start-up that failed.
constexpr int kStartFailed = 101;

// What a restarted HTTP door takes over from the process it replaces.
constexpr const char* kRestartPort = "BREVORA_RESTART_PORT";
constexpr const char* kRestartKey = "BREVORA_RESTART_KEY";

// The usage, as the README's Running section shows it.
constexpr const char* kUsage =
    "brevora [PATH]                      the window (GTK + WebKitGTK) when a display is available\n"
    "brevora --serve [--port N] [PATH]   the loopback HTTP door, for any browser on this machine\n"
    "brevora --help                      this text\n";

struct Arguments {
  bool serve = false;
  int port = 0;
  std::optional<std::string> path;
};

bool parse_arguments(int argc, char** argv, Arguments* out, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--serve") {
      out->serve = true;
    } else if (arg == "--port") {
      if (i + 1 >= argc) {
        *error = "--port needs a number";
        return false;
      }
      char* end = nullptr;
      long port = std::strtol(argv[++i], &end, 10);
      if (!end || *end != '\0' || port < 0 || port > 65535) {
        *error = std::string("invalid port: ") + argv[i];
        return false;
      }
      out->port = static_cast<int>(port);
    } else if (!out->path) {
      out->path = arg;
    }
  }
  return true;
}

bool names_folder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An option in the place of PATH: --help prints the usage and ends with 0,
// any other ends with 2 after one line naming it and the usage. A folder
// whose name begins with "-" stays a path. Answers the exit status, or
// nothing when the program goes on.
std::optional<int> answer_option(const Arguments& args) {
  if (!args.path || !args.path->starts_with("-") || names_folder(*args.path)) return std::nullopt;
  if (*args.path == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::fprintf(stderr, "brevora: unknown option: %s\n%s", args.path->c_str(), kUsage);
  return 2;
}

// Takes a variable out of the environment, so no child inherits it.
std::optional<std::string> take_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  std::string out = value;
  ::unsetenv(name);
  return out;
}

bool is_key(const std::string& text) {
  return text.size() >= 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Sends the folder to the instance at `socket`; a failure says why on
// standard error.
bool hand_folder_over(const std::string& socket, const std::string& folder) {
  Result<void> sent = shell::ipc_server::hand_over(socket, folder);
  if (!sent) std::fprintf(stderr, "brevora: cannot hand the folder to the running instance: %s\n", sent.error().c_str());
  return static_cast<bool>(sent);
}

// A second launch: the folder goes to the running instance, or the instance
// is brought to the front. One line on standard error says which.
int hand_to_running_instance(const std::string& socket, const std::string& identifier) {
  std::optional<std::string> folder = shell::get_initial_project_path();
  if (folder) {
    if (!hand_folder_over(socket, *folder)) return 1;
    std::fprintf(stderr, "Brevora is already running: handed %s to it\n", folder->c_str());
    return 0;
  }
  Result<const shell::window::Module*> window = shell::window::load_module();
  if (window) (*window)->activate_running_instance(identifier);
  std::fprintf(stderr, "Brevora is already running: showed its window\n");
  return 0;
}

// Quit on SIGTERM, SIGINT and SIGHUP. Libraries start threads of their own
// before main, so the signals are caught (into a pipe) rather than blocked.
int g_signal_pipe[2] = {-1, -1};

void on_quit_signal(int) {
  char one = 1;
  if (::write(g_signal_pipe[1], &one, 1) < 0) {
  }
}

void install_quit_signals() {
  if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0) return;
  struct sigaction action{};
  action.sa_handler = on_quit_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &action, nullptr);
}

// What the first quit signal runs; empty once its door is gone.
std::mutex g_quit_mutex;
std::function<void()> g_quit;

// Runs `quit` at the first quit signal; an empty `quit` withdraws the one
// set before, so a signal after its door has gone runs nothing.
void quit_on_signals(std::function<void()> quit) {
  static std::once_flag waiting;
  {
    std::lock_guard lock(g_quit_mutex);
    g_quit = std::move(quit);
  }
  std::call_once(waiting, [] {
    std::thread([] {
      char c;
      while (::read(g_signal_pipe[0], &c, 1) < 0 && errno == EINTR) {
      }
      std::lock_guard lock(g_quit_mutex);
      if (g_quit) g_quit();
    }).detach();
  });
}

void add_shell_services(shell::ShellServices& services, const shell::AppConfiguration& config) {
  shell::add_common_services(services);
  // Events reach the views without a subscription; these calls only agree.
  services.add("plugin:event|listen", [](const Json&) -> Result<Json> { return Json(nullptr); });
  services.add("plugin:event|unlisten", [](const Json&) -> Result<Json> { return Json(nullptr); });
  services.set_allow_list(config.allow_list);
}

// Serves the views; with `take_socket` the door is the application and
// listens on the single-instance socket.
int run_http_door(const Arguments& args, bool take_socket, shell::CommandThread& commands, shell::EventBus& events,
                  shell::ShellServices& services, const std::string& test_page) {
  int port = args.port;
  std::optional<std::string> key;
  std::optional<std::string> restart_port = take_env(kRestartPort);
  std::optional<std::string> restart_key = take_env(kRestartKey);
  if (restart_port && restart_key && is_key(*restart_key)) {
    port = std::atoi(restart_port->c_str());
    key = *restart_key;
  }
  if (!key) {
    Result<std::string> made = random::hex_token(32);
    if (!made) {
      std::fprintf(stderr, "brevora: cannot make a key: %s\n", made.error().c_str());
      return kStartFailed;
    }
    key = *made;
  }
  // Without a window there is nothing to move, raise or badge.
  for (const char* name : {"plugin:window|set_badge_count", "plugin:window|start_dragging",
                           "plugin:window|toggle_maximize"}) {
    services.add(name, [](const Json&) -> Result<Json> { return Json(nullptr); });
  }

  shell::HttpDoor::Options options;
  options.port = port;
  options.key = *key;
  options.test_page = test_page;
  shell::HttpDoor door(commands, events, services, options);
  Result<int> bound = door.bind();
  if (!bound) {
    std::fprintf(stderr, "brevora: %s\n", bound.error().c_str());
    return kStartFailed;
  }
  shell::set_restart_environment({{kRestartPort, std::to_string(*bound)}, {kRestartKey, *key}});
  if (take_socket) shell::ipc_server::start(events, nullptr);
  quit_on_signals([&door] { door.stop(); });

  std::printf("Brevora is serving at %s\n", door.address().c_str());
  std::fflush(stdout);
  door.run();
  quit_on_signals({});
  if (take_socket) shell::ipc_server::stop();
  return 0;
}

int run_window_door(const shell::window::Module& window, shell::CommandThread& commands, shell::EventBus& events,
                    shell::ShellServices& services, const shell::AppConfiguration& config,
                    const std::string& test_page) {
  Result<std::string> key = random::hex_token(32);
  if (!key) {
    std::fprintf(stderr, "brevora: cannot make a key: %s\n", key.error().c_str());
    return kStartFailed;
  }
  shell::window::Options options;
  options.key = *key;
  options.test_page = test_page;
  // A benchmark's switch; it stays in the environment, so a restart keeps it.
  options.trace_first_command = std::getenv("BREVORA_TRACE_FIRST_COMMAND") != nullptr;

  return window.run(commands, events, services, config, options,
                    [](std::function<void()> quit) { quit_on_signals(std::move(quit)); });
}

}  // namespace

int run_program(int argc, char** argv, const ProgramOptions& options) {
  if (const char* handoff = std::getenv("BREVORA_HANDOFF"); handoff && std::strcmp(handoff, "1") == 0) {
    if (argc < 2) return 1;
    // The terminal command discards standard error; a caller that runs this
    // directly learns why nothing was sent.
    return hand_folder_over(shell::ipc_server::socket_path(), argv[1]) ? 0 : 1;
  }

  Arguments args;
  std::string error;
  if (!parse_arguments(argc, argv, &args, &error)) {
    std::fprintf(stderr, "brevora: %s\n", error.c_str());
    return 2;
  }
  if (std::optional<int> answered = answer_option(args)) return *answered;
  shell::init_initial_project_path(args.path);
  shell::record_launch(argc, argv);

  ::signal(SIGPIPE, SIG_IGN);
  install_quit_signals();

  Result<shell::AppConfiguration> config = shell::produce_configuration(options.build_configuration);
  if (!config) {
    std::fprintf(stderr, "brevora: %s\n", config.error().c_str());
    return kStartFailed;
  }

  // Beside a desktop session an explicit --serve is a door of its own: the
  // window, or the next launch, stays the application on the socket. Without
  // a display the door is the application.
  bool door_beside_display = args.serve && shell::display_reachable();
  std::string socket = shell::ipc_server::socket_path();
  if (!door_beside_display && shell::ipc_server::instance_running(socket))
    return hand_to_running_instance(socket, config->identifier);

  shell::EventBus events;
  shell::CommandThread commands(shell::command_table(), events);
  // Ends before the command thread, which waits for its command in hand: a
  // probe for the OpenSpec tool (run as a project opens) stops at once.
  struct StopProbes {
    ~StopProbes() { agents::stop_cli_probes(); }
  } stop_probes_first;
  shell::ShellServices services;
  add_shell_services(services, *config);
  updater::add_updater_services(services, events, updater::built_in_config(shell::launched_program()),
                                [] { return shell::restart_process(); });

  if (!args.serve) {
    Result<const shell::window::Module*> window = shell::window::load_module();
    if (!window) std::fprintf(stderr, "brevora: %s; serving in the browser instead\n", window.error().c_str());
    if (window && (*window)->display_available())
      return run_window_door(**window, commands, events, services, *config, options.test_page);
  }
  return run_http_door(args, !door_beside_display, commands, events, services, options.test_page);
}

void end_process(int status) {
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace brevora
