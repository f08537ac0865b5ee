/*
 * Builds the fixed application configuration and can run any builder on its own thread with an 8
 * MiB stack. build_configuration fills in the names, version, window, icon and allow-list, and
 * rejects a version that is not semantic. produce_configuration runs the builder into a Job on a
 * new pthread, joins it and returns the job's result.
 */
#include "shell/configuration.h"

#include <pthread.h>

#include <cstring>

#include "shell/app_config.h"
#include "shell/window_icon.h"
#include "util/fs.h"
#include "util/regex.h"

namespace brevora::shell {

namespace {

constexpr std::size_t kConfigurationStack = 8u * 1024 * 1024;

// Accepts MAJOR.MINOR.PATCH without leading zeros, with optional pre-release and build parts. For
// example, "1.2.3-beta+7" passes, while "01.2.3" and "1.2" fail.
bool is_semantic_version(const std::string& text) {
  static const char* kPattern =
      R"(\A(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?\z)";
  auto re = regex::Regex::compile(kPattern);
  // A pattern that fails to compile makes every version count as invalid.
  return re && re->find(text).has_value();
}

struct Job {
  Result<AppConfiguration> (*build)();
  Result<AppConfiguration> result = Err("configuration thread did not run");
};

void* run_job(void* arg) {
  Job* job = static_cast<Job*>(arg);
  job->result = job->build();
  // Only the builder's own failure gets this prefix; thread-creation failure is reported
  // separately.
  if (!job->result) job->result = Err("creating the generated application configuration failed: " + job->result.error());
  return nullptr;
}

}  // namespace

Result<AppConfiguration> build_configuration() {
  AppConfiguration config;
  config.name = kAppName;
  config.version = kAppVersion;
  config.identifier = kAppIdentifier;
  if (!is_semantic_version(config.version)) return Err("invalid version: " + config.version);
  config.window = {"main", kAppName, 1200, 800, 800, 600, "brevora://localhost/"};
#ifdef BREVORA_DEV_SERVER_URL
  config.window.url = BREVORA_DEV_SERVER_URL;
  config.dev_backend_port = BREVORA_DEV_BACKEND_PORT;
  if (!config.window.url.starts_with("http://localhost:")) return Err("invalid development address: " + config.window.url);
#endif
  config.icon = {kWindowIconSize, kWindowIconSize,
                 std::string_view(reinterpret_cast<const char*>(kWindowIconRgba), sizeof kWindowIconRgba)};
  config.allow_list = {
      "plugin:event|listen",
      "plugin:event|unlisten",
      "plugin:app|version",
      "plugin:path|home_dir",
      "plugin:dialog|open",
      "plugin:dialog|save",
      "plugin:updater|check",
      "plugin:updater|download_and_install",
      "plugin:updater|close",
      "plugin:process|restart",
      "plugin:window|set_badge_count",
      "plugin:window|start_dragging",
      "plugin:window|toggle_maximize",
  };
  return config;
}

Result<AppConfiguration> produce_configuration(Result<AppConfiguration> (*build)()) {
  Job job{build};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kConfigurationStack);
  pthread_t thread;
  // pthread_create is tried only if the stack size was accepted. Either failure code produces the
  // same error.
  if (rc == 0) rc = pthread_create(&thread, &attr, run_job, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return Err("unable to create thread with 8MiB stack: " + fs::os_error_text(rc));
  // Joining before returning keeps job, which lives on this stack, valid for the thread's whole
  // run.
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

}  // namespace brevora::shell
