/*
 * Registers the commands that preview, archive, unarchive, delete and validate changes. The ones
 * that move or remove change folders run inside changing_project with Recovery::kInside. The
 * read-only ones take the path text directly. can_unarchive opens the Project itself without
 * changing_project.
 */
#include "changes/archive.h"
#include "changes/preview.h"
#include "changes/unarchive.h"
#include "shell/commands/registry.h"
#include "shell/project_lock.h"

namespace brevora::shell {

void register_changes_commands(CommandTable& table) {
  table.add({"preview_archive", {path("projectPath"), text("changeId")}, [](const CallArgs& a) {
               return answer(changes::preview_archive(a.text(0), a.text(1)));
             }});
  table.add({"archive_change_full",
             {path("projectPath"), text("changeId"), boolean("skipSpecs"), boolean("markTasksComplete")},
             changing_project(0, Recovery::kInside, [](const Project& p, const CallArgs& a) {
               // Arguments 2 and 3 are the skipSpecs and markTasksComplete flags. Both are
               // required booleans, so a missing key rejects the call before the handler runs.
               return answer(changes::archive_change_full(p, a.text(1), a.boolean(2), a.boolean(3)));
             })});
  table.add({"unarchive_change", {path("projectPath"), text("archivedId")},
             changing_project(0, Recovery::kInside, [](const Project& p, const CallArgs& a) {
               return answer(changes::unarchive_change(p, a.text(1)));
             })});
  table.add({"can_unarchive", {path("projectPath"), text("archivedId")}, [](const CallArgs& a) -> Result<Json> {
               // Project::open's result goes straight into can_unarchive, and the returned value
               // becomes the JSON answer.
               return Json(changes::can_unarchive(Project::open(a.text(0)), a.text(1)));
             }});
  table.add({"delete_change", {path("projectPath"), text("changeId")},
             changing_project(0, Recovery::kInside, [](const Project& p, const CallArgs& a) {
               return answer(changes::delete_change(p, a.text(1)));
             })});
  table.add({"delete_archived", {path("projectPath"), text("archivedId")},
             changing_project(0, Recovery::kInside, [](const Project& p, const CallArgs& a) {
               return answer(changes::delete_archived(p, a.text(1)));
             })});
  table.add({"validate_change_cmd", {path("projectPath"), text("changeId")}, [](const CallArgs& a) {
               return answer(changes::validate_change_cmd(a.text(0), a.text(1)));
             }});
  table.add({"validate_delta_spec_content", {text("content")}, [](const CallArgs& a) -> Result<Json> {
               // No project is involved: only the content text is checked, and the report goes
               // through changes::to_json.
               return changes::to_json(changes::validate_delta_spec_content(a.text(0)));
             }});
}

}  // namespace brevora::shell
