/*
 * Registers shell-level commands: a ping check, opening a URL, the initial project path, and
 * starting or stopping the file watcher.
 */
#include "search/watch.h"
#include "shell/commands/registry.h"
#include "shell/file_watcher.h"
#include "shell/initial_path.h"
#include "shell/open_url.h"

namespace brevora::shell {

void register_shell_commands(CommandTable& table) {
  // Takes no arguments and always answers the string "pong", confirming that the command path
  // works.
  table.add({"ping", {}, [](const CallArgs&) -> Result<Json> { return Json("pong"); }});
  table.add({"open_url", {text("url")},
             [](const CallArgs& a) -> Result<Json> { return answer(open_url(a.text(0))); }});
  table.add({"get_initial_project_path_cmd", {},
             [](const CallArgs&) -> Result<Json> { return get_initial_project_path_cmd(); }});
  table.add({"start_file_watcher", {app_handle(), path("projectPath")}, [](const CallArgs& a) -> Result<Json> {
               // The watcher gets search::index_watched_paths as its callback. Argument 0 is the
               // app handle, not a payload key.
               return answer(start_file_watcher(a.app(0), a.text(1), search::index_watched_paths));
             }});
  table.add({"stop_file_watcher", {}, [](const CallArgs&) -> Result<Json> {
               stop_file_watcher();
               return Json(nullptr);
             }});
}

}  // namespace brevora::shell
