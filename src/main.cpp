// brevora [--serve] [--port N] [PATH]
// BREVORA_HANDOFF=1 brevora PATH
//
// Serves the views through the loopback HTTP door and prints its address.
// PATH, the first argument that is not one of the door's options, names the
// project folder to open.
//
// With BREVORA_HANDOFF=1 (set by the terminal command) the program only hands
// PATH to the running instance's socket and exits: 0 when sent, 1 otherwise.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "shell/command_thread.h"
#include "shell/event_bus.h"
#include "shell/http_door.h"
#include "shell/ipc_client.h"
#include "shell/services.h"
#include "shell/updater/restart.h"
#include "shell/updater/updater_services.h"
#include "util/random.h"

namespace {

struct Arguments {
  bool serve = false;
  int port = 0;
  std::string path;
  bool has_path = false;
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
    } else if (!out->has_path) {
      out->path = arg;
      out->has_path = true;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace brevora;

  if (const char* handoff = std::getenv("BREVORA_HANDOFF"); handoff && std::strcmp(handoff, "1") == 0) {
    if (argc < 2) return 1;
    return shell::send_path_to_running_instance("/tmp/brevora-ipc.sock", argv[1]) ? 0 : 1;
  }

  Arguments args;
  std::string error;
  if (!parse_arguments(argc, argv, &args, &error)) {
    std::fprintf(stderr, "brevora: %s\n", error.c_str());
    return 2;
  }

  // Signals are taken by one thread; every other thread inherits the mask.
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t quit_signals;
  sigemptyset(&quit_signals);
  sigaddset(&quit_signals, SIGINT);
  sigaddset(&quit_signals, SIGTERM);
  sigaddset(&quit_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &quit_signals, nullptr);

  Result<std::string> key = random::hex_token(32);
  if (!key) {
    std::fprintf(stderr, "brevora: cannot make a key: %s\n", key.error().c_str());
    return 1;
  }

  shell::EventBus events;
  shell::CommandThread commands(shell::command_table(), events);
  shell::ShellServices services;
  shell::add_common_services(services);
  updater::Launch launch = updater::this_launch(argc, argv);
  updater::add_updater_services(services, events, updater::built_in_config(launch.executable), updater::restart_into(launch));

  shell::HttpDoor door(commands, events, services, {args.port, *key});
  Result<int> port = door.bind();
  if (!port) {
    std::fprintf(stderr, "brevora: %s\n", port.error().c_str());
    return 1;
  }

  std::thread signal_thread([&] {
    int sig = 0;
    sigwait(&quit_signals, &sig);
    door.stop();
  });
  signal_thread.detach();

  std::printf("Brevora is serving at %s\n", door.address().c_str());
  std::fflush(stdout);
  door.run();
  return 0;
}
