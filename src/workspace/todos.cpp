#include "workspace/todos.h"

#include "util/data_folder.h"
#include "util/fs.h"
#include "util/json_record.h"
#include "util/project.h"
#include "util/write_scope.h"

namespace brevora::workspace {
namespace {

const json::RecordSpec kTodoItem{"struct TodoItem",
                                 {{"id", json::FieldType::kString},
                                  {"text", json::FieldType::kString},
                                  {"completed", json::FieldType::kBool},
                                  {"created_at", json::FieldType::kU64},
                                  {"order", json::FieldType::kI32, false, 0}}};

const json::RecordSpec kTodosData{"struct TodosData",
                                  {{"todos", json::FieldType::kRecordList, true, nullptr, &kTodoItem}}};

// `value` is a record the reader has normalised.
TodoItem from_record(const Json& value) {
  return {value["id"].get<std::string>(), value["text"].get<std::string>(), value["completed"].get<bool>(),
          value["created_at"].get<uint64_t>(), value["order"].get<int32_t>()};
}

std::string todos_file(const std::string& project_path) { return fs::join(data_folder::path(project_path), "todos.json"); }

}  // namespace

Result<std::vector<TodoItem>> get_todos(const std::string& project_path) {
  std::vector<TodoItem> todos;
  // The project is resolved once and its root names the file read.
  const Project project = Project::open(project_path);
  std::string path = todos_file(project.root());
  // A missing file is an empty list, not an error.
  if (!fs::exists(path)) return todos;
  Result<std::string> content = fs::read_text(path);
  if (!content) return Err(project.shown(std::move(content.error())));
  Result<Json> record = json::read_record_text(*content, kTodosData);
  if (!record) return Err(record.error());
  for (const Json& item : (*record)["todos"]) todos.push_back(from_record(item));
  return todos;
}

Result<void> save_todos(const Project& project, const std::vector<TodoItem>& todos) {
  // The scope is taken first so the folder creation and the file replacement both go through it.
  const fs::WriteScope scope = project.scope();
  std::string folder = project.data();
  if (!fs::exists(folder)) {
    if (Result<void> made = fs::create_dir_all(scope, folder); !made) return made;
  }
  if (Result<void> ignored = data_folder::ensure_brevora_in_gitignore(project); !ignored) return ignored;
  return fs::replace(scope, todos_file(project.root()), render_todos_file(todos));
}

Result<TodoItem> read_todo_item(const Json& value) {
  Result<Json> record = json::read_record_value(value, kTodoItem);
  if (!record) return Err(record.error());
  return from_record(*record);
}

// Unlike the recent-projects file, this one has no version key.
std::string render_todos_file(const std::vector<TodoItem>& todos) {
  Json list = Json::array();
  for (const TodoItem& item : todos) list.push_back(to_json(item));
  Json file = Json::object();
  file["todos"] = std::move(list);
  return json::pretty(file);
}

Json to_json(const TodoItem& item) {
  Json j = Json::object();
  j["id"] = item.id;
  j["text"] = item.text;
  j["completed"] = item.completed;
  j["created_at"] = item.created_at;
  j["order"] = item.order;
  return j;
}

}  // namespace brevora::workspace
