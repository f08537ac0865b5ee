/*
 * Registers the search commands: searching a project's content, opening the search database for a
 * project with the application handle, and closing the shared DB_MANAGER.
 */
#include "search/connection.h"
#include "search/search_command.h"
#include "search/startup.h"
#include "shell/commands/registry.h"

namespace brevora::shell {

void register_search_commands(CommandTable& table) {
  table.add({"search_content",
             {path("projectPath"), text("query"), optional_text("scope")},
             [](const CallArgs& args) -> Result<Json> {
               // scope may be absent or null; both reach search_content as an empty optional.
               return search::to_json(search::search_content(args.text(0), args.text(1), args.optional_text(2)));
             }});
  table.add({"init_search_db", {path("projectPath"), app_handle()}, [](const CallArgs& args) -> Result<Json> {
               // The handle comes from the dispatcher, not from the payload.
               search::init_search_db(args.text(0), args.app(1));
               return Json(nullptr);
             }});
  table.add({"close_search_db", {}, [](const CallArgs&) -> Result<Json> {
               search::DB_MANAGER.close();
               return Json(nullptr);
             }});
}

}  // namespace brevora::shell
