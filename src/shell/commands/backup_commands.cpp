/*
 * Registers the backup, preference and CLI-install commands. Export and import run through
 * changing_project with required recovery, unlike the best-effort agent commands. The others call
 * their backup function and turn its Result into an answer.
 */
#include "backup/backup.h"
#include "backup/cli.h"
#include "backup/preferences.h"
#include "shell/commands/registry.h"
#include "shell/project_lock.h"

namespace brevora::shell {

void register_backup_commands(CommandTable& table) {
  table.add({"get_default_export_filename", {path("projectPath")}, [](const CallArgs& a) -> Result<Json> {
               // The default filename is a plain value, wrapped in Json rather than passed through
               // answer.
               return Json(backup::get_default_export_filename(a.text(0)));
             }});
  table.add({"export_openspec", {path("projectPath"), path("targetPath")},
             changing_project(0, Recovery::kRequired, [](const Project& p, const CallArgs& a) {
               return answer(backup::export_openspec(p, a.text(1)));
             })});
  table.add({"import_openspec", {path("projectPath"), path("zipPath")},
             changing_project(0, Recovery::kRequired, [](const Project& p, const CallArgs& a) {
               return answer(backup::import_openspec(p, a.text(1)));
             })});
  table.add({"get_preferences", {}, [](const CallArgs&) { return answer(backup::get_preferences()); }});
  // Key and value are both required texts read as arguments 0 and 1; answer passes any error text
  // through unchanged.
  table.add({"set_preference", {text("key"), text("value")}, [](const CallArgs& a) {
               return answer(backup::set_preference(a.text(0), a.text(1)));
             }});
  table.add({"get_cli_status", {}, [](const CallArgs&) { return answer(backup::platform_status()); }});
  table.add({"install_cli_command", {}, [](const CallArgs&) { return answer(backup::install_cli_command()); }});
  table.add(
      {"uninstall_cli_command", {}, [](const CallArgs&) { return answer(backup::uninstall_cli_command()); }});
}

}  // namespace brevora::shell
