#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/dispatcher.h"
#include "util/json.h"
#include "util/result.h"

// The shell services; fill a ShellServices before the doors start, then call() is safe from any thread.

namespace brevora::shell {

// The shell's own services ("plugin:<name>|<call>"), reached by both doors
// off the command thread. Only names on the allow-list are answered.
class ShellServices {
 public:
  // Runs on the calling thread, which for a door's call is one of its own:
  // a service may run on several threads at once.
  using Service = std::function<Result<Json>(const Json& args)>;

  // Adds (or replaces) a service; its name joins the allow-list.
  void add(std::string name, Service service);

  // Narrows the allow-list to the services both added and named here.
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
