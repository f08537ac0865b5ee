#include "shell/services.h"

#include <algorithm>
#include <exception>

#include "shell/app_config.h"
#include "util/text.h"

namespace brevora::shell {

void ShellServices::add(std::string name, Service service) {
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
  bool allowed = !allow_list_ || std::find(allow_list_->begin(), allow_list_->end(), name) != allow_list_->end();
  for (const auto& [known, service] : services_) {
    if (known != name || !allowed) continue;
    Json args = payload.is_bytes || !payload.value.is_object() ? Json::object() : payload.value;
    // As for commands, a service's exception rejects its call only.
    try {
      Result<Json> result = service(args);
      if (!result) return Answer{false, json::compact(Json(result.error()))};
      return Answer{true, json::compact(*result)};
    } catch (const std::exception& e) {
      return Answer{false, json::compact(Json(text::lossy_utf8(e.what())))};
    }
  }
  return Answer{false, json::compact(Json(std::string(name) + " not allowed"))};
}

void add_common_services(ShellServices& services) {
  services.add("plugin:app|version", [](const Json&) -> Result<Json> { return Json(kAppVersion); });
}

}  // namespace brevora::shell
