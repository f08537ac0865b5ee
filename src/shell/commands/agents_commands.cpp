#include "agents/cli_probe.h"
#include "agents/config_context.h"
#include "agents/openspec_setup.h"
#include "agents/tool_management.h"
#include "agents/tool_table.h"
#include "shell/commands/registry.h"

namespace brevora::shell {

namespace {

Result<Json> null_or_error(const Result<void>& result) {
  if (!result) return Err(result.error());
  return Json(nullptr);
}

}  // namespace

void register_agents_commands(CommandTable& table) {
  table.add({"init_openspec", {path("projectPath"), text_list("tools")}, [](const CallArgs& a) -> Result<Json> {
               return null_or_error(agents::init_openspec(a.text(0), a.text_list(1)));
             }});
  table.add({"migrate_to_opsx", {path("projectPath"), text_list("tools")}, [](const CallArgs& a) -> Result<Json> {
               return null_or_error(agents::migrate_to_opsx(a.text(0), a.text_list(1)));
             }});
  table.add({"refresh_openspec_skills", {path("projectPath"), text_list("tools")},
             [](const CallArgs& a) -> Result<Json> {
               return null_or_error(agents::refresh_openspec_skills(a.text(0), a.text_list(1)));
             }});
  table.add({"detect_legacy_openspec", {path("projectPath")}, [](const CallArgs& a) -> Result<Json> {
               return Json(agents::detect_legacy_openspec(a.text(0)));
             }});
  table.add({"list_installed_agents", {path("projectPath")}, [](const CallArgs& a) -> Result<Json> {
               Json list = Json::array();
               for (const agents::AgentInfo& info : agents::list_installed_agents(a.text(0))) {
                 list.push_back(agents::to_json(info));
               }
               return list;
             }});
  table.add({"add_agents", {path("projectPath"), text_list("agents")}, [](const CallArgs& a) -> Result<Json> {
               return null_or_error(agents::add_agents(a.text(0), a.text_list(1)));
             }});
  table.add({"remove_agents", {path("projectPath"), text_list("agents")}, [](const CallArgs& a) -> Result<Json> {
               agents::remove_agents(a.text(0), a.text_list(1));
               return Json(nullptr);
             }});
  table.add({"read_config_context", {path("projectPath")}, [](const CallArgs& a) -> Result<Json> {
               Result<std::string> context = agents::read_config_context(a.text(0));
               if (!context) return Err(context.error());
               return Json(*context);
             }});
  table.add({"write_config_context", {path("projectPath"), text("context")}, [](const CallArgs& a) -> Result<Json> {
               return null_or_error(agents::write_config_context(a.text(0), a.text(1)));
             }});
  table.add({"detect_openspec_cli", {}, [](const CallArgs&) -> Result<Json> {
               return agents::to_json(agents::detect_openspec_cli());
             }});
}

}  // namespace brevora::shell
