#include "shell/commands/registry.h"
#include "shell/project_lock.h"
#include "workspace/files.h"
#include "workspace/listings.h"
#include "workspace/project_info.h"
#include "workspace/recent_projects.h"
#include "workspace/todos.h"

namespace brevora::shell {

void register_workspace_commands(CommandTable& table) {
  table.add({"get_project_info", {path("path")},
             [](const CallArgs& a) { return answer(workspace::get_project_info(a.text(0))); }});
  table.add({"list_specs", {path("projectPath")},
             [](const CallArgs& a) { return answer(workspace::list_specs(a.text(0))); }});
  table.add({"list_changes", {path("projectPath")},
             [](const CallArgs& a) { return answer(workspace::list_changes(a.text(0))); }});
  table.add({"list_archived", {path("projectPath")},
             [](const CallArgs& a) { return answer(workspace::list_archived(a.text(0))); }});
  table.add({"read_file", {path("filePath")},
             [](const CallArgs& a) { return answer(workspace::read_file(a.text(0))); }});
  table.add({"write_file", {path("filePath"), text("content")},
             changing_file(0, Recovery::kBestEffort, [](const std::vector<Project>& held, const CallArgs& a) {
               // The handler gets the Projects that changing_file holds, plus the same path at
               // argument 0 and the content at argument 1.
               return answer(workspace::write_file(held, a.text(0), a.text(1)));
             })});
  table.add({"get_change_deltas", {path("changePath")},
             [](const CallArgs& a) { return answer(workspace::get_change_deltas(a.text(0))); }});
  table.add({"get_spec_traces", {path("specPath")},
             [](const CallArgs& a) { return answer(workspace::get_spec_traces(a.text(0))); }});
  table.add({"get_todos", {path("projectPath")},
             [](const CallArgs& a) { return answer(workspace::get_todos(a.text(0))); }});
  table.add({"save_todos",
             {path("projectPath"), record_list<workspace::TodoItem>("todos", workspace::read_todo_item)},
             changing_project(0, Recovery::kBestEffort, [](const Project& p, const CallArgs& a) {
               return answer(workspace::save_todos(p, a.records<workspace::TodoItem>(1)));
             })});
  table.add({"load_recent_projects", {},
             [](const CallArgs&) { return answer(workspace::load_recent_projects()); }});
  table.add({"save_recent_projects",
             {record_list<workspace::RecentProject>("projects", workspace::read_recent_project)},
             [](const CallArgs& a) {
               return answer(workspace::save_recent_projects(a.records<workspace::RecentProject>(0)));
             }});
  table.add({"update_recent_project", {text("path"), optional_text("name"), optional_boolean("starred")},
             [](const CallArgs& a) {
               // name and starred are optional: a missing or null key arrives as an empty
               // optional.
               return answer(
                   workspace::update_recent_project(a.text(0), a.optional_text(1), a.optional_boolean(2)));
             }});
}

}  // namespace brevora::shell
