/*
 * Keeps named services in insertion order with an optional allow-list; add and set_allow_list fill
 * it, then call looks a name up linearly and runs the matching service on the caller's thread.
 */
#include "shell/services.h"

#include <algorithm>

#include "shell/app_config.h"
#include "util/home.h"

namespace brevora::shell {

void ShellServices::add(std::string name, Service service) {
  // A repeated name replaces the service in place, keeping its position.
  for (auto& entry : services_) {
    if (entry.first == name) {
      entry.second = std::move(service);
      return;
    }
  }
  services_.emplace_back(std::move(name), std::move(service));
}

void ShellServices::set_allow_list(std::vector<std::string> names) { allow_list_ = std::move(names); }

Answer ShellServices::call(std::string_view name, const Payload& payload) const {
  // With no list set every name passes; a name that was never added also answers "not allowed".
  bool allowed = !allow_list_ || std::find(allow_list_->begin(), allow_list_->end(), name) != allow_list_->end();
  for (const auto& [known, service] : services_) {
    if (known != name || !allowed) continue;
    // Byte payloads and non-object JSON become an empty object, so a service always receives an
    // object.
    Json args = payload.is_bytes || !payload.value.is_object() ? Json::object() : payload.value;
    return answer_of([&] { return service(args); });
  }
  return rejected(std::string(name) + " not allowed");
}

void add_common_services(ShellServices& services) {
  services.add("plugin:app|version", [](const Json&) -> Result<Json> { return Json(kAppVersion); });
  add_path_services(services);
}

void add_path_services(ShellServices& services) {
  services.add("plugin:path|home_dir", [](const Json&) -> Result<Json> {
    std::optional<std::string> home = home::home_dir();
    if (!home) return Err("Could not determine home directory");
    return Json(*home);
  });
}

}  // namespace brevora::shell
