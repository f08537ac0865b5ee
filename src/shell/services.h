#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/dispatcher.h"
#include "util/json.h"
#include "util/result.h"

// The shell services. Fill a ShellServices before the doors start; then call() is safe for concurrent access.

namespace brevora::shell {

// The shell services ("plugin:<name>|<call>"), reached by both doors off
// the command thread. Only names on the allow-list are answered.
class ShellServices {
 public:
  // Runs on the calling thread (for a door's call, a thread started for it),
  // so possibly on several threads at once.
  using Service = std::function<Result<Json>(const Json& args)>;

  // Adds a service, or replaces the one of that name. Until set_allow_list,
  // every added service is allowed.
  void add(std::string name, Service service);

  // Allows only the services named here (each must still be added).
  void set_allow_list(std::vector<std::string> names);

  // Answers one call: the service's value, its error text, or
  // "<name> not allowed" for a name that is not on the list.
  Answer call(std::string_view name, const Payload& payload) const;

 private:
  std::vector<std::pair<std::string, Service>> services_;
  std::optional<std::vector<std::string>> allow_list_;
};

// The services every door has: "plugin:app|version" and the path services.
void add_common_services(ShellServices& services);

// "plugin:path|home_dir": the user's home folder, which the in-page path
// prompt joins a relative answer to; fails when there is none.
void add_path_services(ShellServices& services);

}  // namespace brevora::shell
