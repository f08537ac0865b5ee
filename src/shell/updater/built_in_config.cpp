// The release settings of the self-update service. A build may replace each
// default through the CMake cache (BREVORA_UPDATE_ENDPOINT,
// BREVORA_UPDATE_PUBLIC_KEY, BREVORA_UPDATE_CA_BUNDLE); nothing is read at
// run time.

#include "shell/app_config.h"
#include "shell/updater/updater.h"

#ifndef BREVORA_UPDATE_ENDPOINT
#define BREVORA_UPDATE_ENDPOINT "https://updates.brevora.app/latest.json"
#endif

// Base64 of brevora-update.pub beside this file (key id C2EFF9A7E1E8FF9F).
#ifndef BREVORA_UPDATE_PUBLIC_KEY
#define BREVORA_UPDATE_PUBLIC_KEY                                                                  \
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQzJFRkY5QTdFMUU4RkY5RgpSV1NmLytqaHAvbnZ3" \
  "bVZFcWlkOVpwbk8rSHoxaFZqam95ZXNuY3Zua1NRYjR6Q3RmVksvbDFQeAo="
#endif

// Empty: the system's certificate store.
#ifndef BREVORA_UPDATE_CA_BUNDLE
#define BREVORA_UPDATE_CA_BUNDLE ""
#endif

namespace brevora::updater {

UpdaterConfig built_in_config(std::string executable) {
  UpdaterConfig config;
  config.endpoint = BREVORA_UPDATE_ENDPOINT;
  config.public_key = BREVORA_UPDATE_PUBLIC_KEY;
  config.ca_bundle = BREVORA_UPDATE_CA_BUNDLE;
  config.current_version = shell::kAppVersion;
  config.executable = std::move(executable);
  return config;
}

}  // namespace brevora::updater
