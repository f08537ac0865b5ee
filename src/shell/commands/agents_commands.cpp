/*
 * Registers the agent and OpenSpec commands. Each row gives a command name, its argument specs
 * keyed by payload name, and a handler. Handlers that change a project are wrapped in
 * changing_project with argument 0 and best-effort recovery, and receive a Project plus the call's
 * arguments. The others read the path text directly.
 */
#include "agents/cli_probe.h"
#include "agents/config_context.h"
#include "agents/openspec_setup.h"
#include "agents/tool_management.h"
#include "agents/tool_table.h"
#include "shell/commands/registry.h"
#include "shell/project_lock.h"

namespace brevora::shell {

void register_agents_commands(CommandTable& table) {
  table.add({"init_openspec", {path("projectPath"), text_list("tools")},
             changing_project(0, Recovery::kBestEffort, [](const Project& p, const CallArgs& a) -> Result<Json> {
               // Indices follow the row's spec list, so the tools list is argument 1 even though
               // changing_project was given index 0 for the project path.
               return answer(agents::init_openspec(p, a.text_list(1)));
             })});
  table.add({"migrate_to_opsx", {path("projectPath"), text_list("tools")},
             changing_project(0, Recovery::kBestEffort, [](const Project& p, const CallArgs& a) -> Result<Json> {
               return answer(agents::migrate_to_opsx(p, a.text_list(1)));
             })});
  table.add({"refresh_openspec_skills", {path("projectPath"), text_list("tools")},
             changing_project(0, Recovery::kBestEffort, [](const Project& p, const CallArgs& a) -> Result<Json> {
               return answer(agents::refresh_openspec_skills(p, a.text_list(1)));
             })});
  table.add({"detect_legacy_openspec", {path("projectPath")}, [](const CallArgs& a) -> Result<Json> {
               // detect_legacy_openspec's value is wrapped straight in Json, with no Result to
               // check.
               return Json(agents::detect_legacy_openspec(a.text(0)));
             }});
  table.add({"list_installed_agents", {path("projectPath")}, [](const CallArgs& a) -> Result<Json> {
               // as_json picks a namespace to_json, an element-by-element list or the plain value
               // for the returned list.
               return as_json(agents::list_installed_agents(a.text(0)));
             }});
  table.add({"add_agents", {path("projectPath"), text_list("agents")},
             changing_project(0, Recovery::kBestEffort, [](const Project& p, const CallArgs& a) -> Result<Json> {
               return answer(agents::add_agents(p, a.text_list(1)));
             })});
  table.add({"remove_agents", {path("projectPath"), text_list("agents")},
             changing_project(0, Recovery::kBestEffort, [](const Project& p, const CallArgs& a) -> Result<Json> {
               // No result from remove_agents is checked, so this handler answers null whenever it
               // returns normally.
               agents::remove_agents(p, a.text_list(1));
               return Json(nullptr);
             })});
  table.add({"read_config_context", {path("projectPath")}, [](const CallArgs& a) -> Result<Json> {
               return answer(agents::read_config_context(a.text(0)));
             }});
  table.add({"write_config_context", {path("projectPath"), text("context")},
             changing_project(0, Recovery::kBestEffort, [](const Project& p, const CallArgs& a) -> Result<Json> {
               return answer(agents::write_config_context(p, a.text(1)));
             })});
  table.add({"detect_openspec_cli", {}, [](const CallArgs&) -> Result<Json> {
               // The empty spec list means the payload is never read; the probe's value goes
               // through agents::to_json rather than answer.
               return agents::to_json(agents::detect_openspec_cli());
             }});
}

}  // namespace brevora::shell
