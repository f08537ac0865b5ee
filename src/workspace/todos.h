#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/project.h"
#include "util/result.h"

// The project's memo list in .brevora/todos.json; called on the command thread (save_todos under the project's lock), not thread-safe.

namespace brevora::workspace {

// One memo of the project's memo list; the views choose every field.
struct TodoItem {
  std::string id;
  std::string text;
  bool completed = false;
  uint64_t created_at = 0;
  int32_t order = 0;  // 0 when absent on reading
};

// The memo list stored in <project>/.brevora/todos.json, in file order; an
// empty list when the file is missing. Fails with the read's error text or
// the reader's reason (with its line and column).
[[nodiscard]] Result<std::vector<TodoItem>> get_todos(const std::string& project_path);

// Creates <project>/.brevora when missing, makes sure .gitignore holds
// ".brevora/", then replaces todos.json whole with the list (pretty-printed,
// no final line feed). Fails with the first step's error text; what the
// steps before it did stays, and todos.json is as it was.
[[nodiscard]] Result<void> save_todos(const Project& project, const std::vector<TodoItem>& todos);

// Reads one memo from a command argument (object or positional array).
[[nodiscard]] Result<TodoItem> read_todo_item(const Json& value);

// The bytes of todos.json for a list.
std::string render_todos_file(const std::vector<TodoItem>& todos);

Json to_json(const TodoItem& item);

}  // namespace brevora::workspace
