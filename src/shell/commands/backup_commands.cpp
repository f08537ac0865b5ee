#include "backup/backup.h"
#include "backup/cli.h"
#include "backup/preferences.h"
#include "shell/commands/registry.h"

namespace brevora::shell {

namespace {

template <class T>
Result<Json> as_json(Result<T> value) {
  if (!value) return Err(value.error());
  return backup::to_json(*value);
}

Result<Json> as_null(Result<void> done) {
  if (!done) return Err(done.error());
  return Json(nullptr);
}

}  // namespace

void register_backup_commands(CommandTable& table) {
  table.add({"get_default_export_filename", {path("projectPath")}, [](const CallArgs& a) -> Result<Json> {
               return Json(backup::get_default_export_filename(a.text(0)));
             }});
  table.add({"export_openspec", {path("projectPath"), path("targetPath")}, [](const CallArgs& a) {
               return as_null(backup::export_openspec(a.text(0), a.text(1)));
             }});
  table.add({"import_openspec", {path("projectPath"), path("zipPath")}, [](const CallArgs& a) {
               return as_null(backup::import_openspec(a.text(0), a.text(1)));
             }});
  table.add({"get_preferences", {}, [](const CallArgs&) { return as_json(backup::get_preferences()); }});
  table.add({"set_preference", {text("key"), text("value")}, [](const CallArgs& a) {
               return as_null(backup::set_preference(a.text(0), a.text(1)));
             }});
  table.add({"get_cli_status", {}, [](const CallArgs&) { return as_json(backup::platform_status()); }});
  table.add({"install_cli_command", {}, [](const CallArgs&) { return as_json(backup::install_cli_command()); }});
  table.add(
      {"uninstall_cli_command", {}, [](const CallArgs&) { return as_json(backup::uninstall_cli_command()); }});
}

}  // namespace brevora::shell
