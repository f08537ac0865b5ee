// restart_probe ENDPOINT CA_FILE PUBLIC_KEY
//
// A stand-in for the application: registers the updater's services with the
// real restart, finds and installs the offered update over its own file, then
// asks for the restart. Prints what it did; exits non-zero when a step fails.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "shell/services.h"
#include "shell/restart.h"
#include "shell/updater/updater_services.h"

namespace {

class NoEvents : public brevora::AppHandle {
 public:
  void emit(std::string_view, const brevora::Json&) override {}
};

brevora::shell::Answer call(const brevora::shell::ShellServices& services, const char* name, brevora::Json args) {
  brevora::shell::Payload payload;
  payload.value = std::move(args);
  return services.call(name, payload);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace brevora;
  if (argc != 4) return 2;
  shell::record_launch(argc, argv);

  updater::UpdaterConfig config;
  config.endpoint = argv[1];
  config.ca_bundle = argv[2];
  config.public_key = argv[3];
  config.current_version = "1.1.2";
  config.executable = shell::launched_program();
  NoEvents events;
  shell::ShellServices services;
  updater::add_updater_services(services, events, config, [] { return shell::restart_process(); });

  shell::Answer check = call(services, "plugin:updater|check", Json::object());
  std::printf("check: %s\n", check.json.c_str());
  if (!check.ok || check.json == "null") return 3;
  shell::Answer installed = call(services, "plugin:updater|download_and_install", {{"id", 1}});
  std::printf("install: %s\n", installed.json.c_str());
  if (!installed.ok) return 4;
  std::fflush(stdout);

  // A descriptor without close-on-exec, which the restart must not hand on.
  int fd = ::open("/dev/null", O_RDONLY);
  if (fd < 0 || ::dup2(fd, 7) < 0) return 5;

  shell::Answer restarted = call(services, "plugin:process|restart", Json::object());
  std::printf("restart: %s\n", restarted.json.c_str());
  return 6;
}
