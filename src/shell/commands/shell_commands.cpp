#include "shell/commands/registry.h"

namespace brevora::shell {

void register_shell_commands(CommandTable& table) {
  table.add({"ping", {}, [](const CallArgs&) -> Result<Json> { return Json("pong"); }});
}

}  // namespace brevora::shell
