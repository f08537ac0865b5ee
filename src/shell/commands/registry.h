#pragma once

#include <type_traits>
#include <utility>
#include <vector>

#include "shell/command_table.h"

// Registering each subsystem's commands in the command table. The register functions run only inside command_table(); as_json and answer are safe for concurrent access.

namespace brevora::shell {

// Each adds one subsystem's rows to the table.
void register_changes_commands(CommandTable& table);
void register_workspace_commands(CommandTable& table);
void register_search_commands(CommandTable& table);
void register_agents_commands(CommandTable& table);
void register_backup_commands(CommandTable& table);
void register_shell_commands(CommandTable& table);

// A subsystem's value as a command's JSON answer: the to_json of the type's
// namespace when there is one, otherwise a list converted element by
// element, otherwise the plain value (a text, a flag).
template <class T>
Json as_json(T&& value) {
  using Value = std::remove_cvref_t<T>;
  if constexpr (requires { to_json(std::forward<T>(value)); }) {
    return to_json(std::forward<T>(value));
  } else if constexpr (requires { typename Value::value_type; } &&
                       std::is_same_v<Value, std::vector<typename Value::value_type>>) {
    Json list = Json::array();
    for (auto& item : value) list.push_back(as_json(std::move(item)));
    return list;
  } else {
    return Json(std::forward<T>(value));
  }
}

// A subsystem's result as a command's answer: its error text unchanged, or
// null for a Result<void>, or the value through as_json.
template <class T>
[[nodiscard]] Result<Json> answer(Result<T> result) {
  if (!result) return Err(std::move(result.error()));
  if constexpr (std::is_void_v<T>) {
    return Json(nullptr);
  } else {
    return as_json(std::move(*result));
  }
}

}  // namespace brevora::shell
