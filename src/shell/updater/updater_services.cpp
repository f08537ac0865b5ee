/*
 * Registers four shell services over one shared Updater and a restart callable. The three updater
 * services hold the same shared_ptr, so a handle created through check stays visible to
 * download_and_install and close; the restart service owns the callable moved into it.
 */
#include "shell/updater/updater_services.h"

#include <memory>

namespace brevora::updater {

namespace {

// The "id" argument of a handle call: a whole number.
Result<uint64_t> handle_id(const Json& args, const char* command) {
  std::string prefix = std::string("invalid args `id` for command `") + command + "`: ";
  auto it = args.find("id");
  if (it == args.end()) return Err(prefix + "command " + command + " missing required key id");
  // Unsigned numbers pass directly and signed ones only when non-negative, so 7 passes while -1,
  // 2.5 and "7" get the invalid-type message.
  bool whole = it->is_number_unsigned() || (it->is_number_integer() && it->get<int64_t>() >= 0);
  if (!whole) return Err(prefix + "invalid type: " + json::describe(*it) + ", expected an update id");
  return it->get<uint64_t>();
}

}  // namespace

void add_updater_services(shell::ShellServices& services, AppHandle& events, UpdaterConfig config,
                          std::function<Result<void>()> restart) {
  auto updater = std::make_shared<Updater>(std::move(config));
  services.add("plugin:updater|check", [updater](const Json&) -> Result<Json> {
    Result<std::optional<UpdateHandle>> handle = updater->check();
    if (!handle) return std::unexpected(handle.error());
    return *handle ? to_json(**handle) : Json(nullptr);
  });
  services.add("plugin:updater|download_and_install", [updater, &events](const Json& args) -> Result<Json> {
    Result<uint64_t> id = handle_id(args, "download_and_install");
    if (!id) return std::unexpected(id.error());
    Result<void> installed = updater->download_and_install(*id, events);
    if (!installed) return std::unexpected(installed.error());
    return Json(nullptr);
  });
  services.add("plugin:updater|close", [updater](const Json& args) -> Result<Json> {
    Result<uint64_t> id = handle_id(args, "close");
    if (!id) return std::unexpected(id.error());
    updater->close(*id);
    return Json(nullptr);
  });
  services.add("plugin:process|restart", [restart = std::move(restart)](const Json&) -> Result<Json> {
    Result<void> restarted = restart();
    // The callable's reason is prefixed, e.g. Failed to restart: Permission denied.
    if (!restarted) return Err("Failed to restart: " + restarted.error());
    return Json(nullptr);
  });
}

}  // namespace brevora::updater
