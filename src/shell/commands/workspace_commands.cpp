#include "shell/commands/registry.h"
#include "workspace/files.h"
#include "workspace/listings.h"
#include "workspace/project_info.h"
#include "workspace/recent_projects.h"
#include "workspace/todos.h"

namespace brevora::shell {
namespace {

template <class T>
Json list_json(const std::vector<T>& items) {
  Json out = Json::array();
  for (const T& item : items) out.push_back(workspace::to_json(item));
  return out;
}

template <class T>
Result<Json> answer_list(const Result<std::vector<T>>& result) {
  if (!result) return Err(result.error());
  return list_json(*result);
}

Result<Json> answer_null(const Result<void>& result) {
  if (!result) return Err(result.error());
  return Json(nullptr);
}

}  // namespace

void register_workspace_commands(CommandTable& table) {
  table.add({"get_project_info", {path("path")}, [](const CallArgs& a) -> Result<Json> {
               Result<workspace::ProjectInfo> info = workspace::get_project_info(a.text(0));
               if (!info) return Err(info.error());
               return workspace::to_json(*info);
             }});
  table.add({"list_specs", {path("projectPath")},
             [](const CallArgs& a) { return answer_list(workspace::list_specs(a.text(0))); }});
  table.add({"list_changes", {path("projectPath")},
             [](const CallArgs& a) { return answer_list(workspace::list_changes(a.text(0))); }});
  table.add({"list_archived", {path("projectPath")},
             [](const CallArgs& a) { return answer_list(workspace::list_archived(a.text(0))); }});
  table.add({"read_file", {path("filePath")}, [](const CallArgs& a) -> Result<Json> {
               Result<std::string> content = workspace::read_file(a.text(0));
               if (!content) return Err(content.error());
               return Json(std::move(*content));
             }});
  table.add({"write_file", {path("filePath"), text("content")},
             [](const CallArgs& a) { return answer_null(workspace::write_file(a.text(0), a.text(1))); }});
  table.add({"get_change_deltas", {path("changePath")},
             [](const CallArgs& a) { return answer_list(workspace::get_change_deltas(a.text(0))); }});
  table.add({"get_spec_traces", {path("specPath")}, [](const CallArgs& a) -> Result<Json> {
               Result<std::vector<changes::TraceInfo>> traces = workspace::get_spec_traces(a.text(0));
               if (!traces) return Err(traces.error());
               return changes::to_json(*traces);
             }});
  table.add({"get_todos", {path("projectPath")},
             [](const CallArgs& a) { return answer_list(workspace::get_todos(a.text(0))); }});
  table.add({"save_todos",
             {path("projectPath"), record_list<workspace::TodoItem>("todos", workspace::read_todo_item)},
             [](const CallArgs& a) {
               return answer_null(workspace::save_todos(a.text(0), a.records<workspace::TodoItem>(1)));
             }});
  table.add({"load_recent_projects", {},
             [](const CallArgs&) { return answer_list(workspace::load_recent_projects()); }});
  table.add({"save_recent_projects",
             {record_list<workspace::RecentProject>("projects", workspace::read_recent_project)},
             [](const CallArgs& a) {
               return answer_null(workspace::save_recent_projects(a.records<workspace::RecentProject>(0)));
             }});
  table.add({"update_recent_project", {text("path"), optional_text("name"), optional_boolean("starred")},
             [](const CallArgs& a) {
               return answer_null(
                   workspace::update_recent_project(a.text(0), a.optional_text(1), a.optional_boolean(2)));
             }});
}

}  // namespace brevora::shell
