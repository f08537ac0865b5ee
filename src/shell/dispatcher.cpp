/*
 * Turns a named call with a JSON or bytes payload into an Answer. It finds the command row, reads
 * each declared argument from the payload by key and kind, and runs the handler with the collected
 * values. Any argument error rejects the call before the handler runs. A handler error or
 * exception becomes a rejection, and a JSON result is compacted into a success. An unknown name
 * gives nullopt, leaving the reply to the caller.
 */
#include "shell/dispatcher.h"

#include <algorithm>
#include <exception>

#include "util/fs.h"
#include "util/text.h"

namespace brevora::shell {

namespace {

// These are type names for mismatch messages; the app handle never comes from the payload, so it
// has none.
std::string wanted(ArgKind kind) {
  switch (kind) {
    case ArgKind::kText:
    case ArgKind::kPath:
    case ArgKind::kOptionalText: return "a string";
    case ArgKind::kBoolean:
    case ArgKind::kOptionalBoolean: return "a boolean";
    case ArgKind::kTextList:
    case ArgKind::kRecordList: return "a sequence";
    case ArgKind::kAppHandle: return "";
  }
  return "";
}

// Reads one argument; the error is the reason, without the "invalid args" frame.
// With `take`, a text is moved out of the payload rather than copied.
Result<ArgValue> read_argument(const ArgSpec& spec, std::string_view command, Payload& payload, bool take,
                               AppHandle& app) {
  // The handle is filled in by the dispatcher without looking at the payload, so it works even
  // with a bytes payload.
  if (spec.kind == ArgKind::kAppHandle) return ArgValue(&app);
  if (payload.is_bytes) {
    return Err("command " + std::string(command) + " expected a value for key " + spec.key +
               " but the IPC call used a bytes payload");
  }
  Json* value = nullptr;
  // A non-object payload leaves value null, so required keys fail as missing and optional ones
  // become empty.
  if (payload.value.is_object()) {
    auto it = payload.value.find(spec.key);
    if (it != payload.value.end()) value = &*it;
  }

  switch (spec.kind) {
    case ArgKind::kOptionalText:
      // Optional arguments treat a missing key and an explicit null the same way.
      if (!value || value->is_null()) return ArgValue(std::optional<std::string>());
      if (!value->is_string()) return Err(json::invalid_type(*value, wanted(spec.kind)));
      return ArgValue(std::optional<std::string>(value->get<std::string>()));
    case ArgKind::kOptionalBoolean:
      if (!value || value->is_null()) return ArgValue(std::optional<bool>());
      if (!value->is_boolean()) return Err(json::invalid_type(*value, wanted(spec.kind)));
      return ArgValue(std::optional<bool>(value->get<bool>()));
    default:
      break;
  }

  if (!value) return Err("command " + std::string(command) + " missing required key " + spec.key);
  switch (spec.kind) {
    case ArgKind::kText:
      if (!value->is_string()) return Err(json::invalid_type(*value, wanted(spec.kind)));
      // Moving leaves an empty string in the payload, which is why only the last reader of a key
      // may take it.
      if (take) return ArgValue(std::move(value->get_ref<std::string&>()));
      return ArgValue(value->get<std::string>());
    case ArgKind::kPath: {
      if (!value->is_string()) return Err(json::invalid_type(*value, wanted(spec.kind)));
      std::string path = value->get<std::string>();
      // A path that fails fs::check_path rejects the call with that function's own error text.
      if (Result<void> ok = fs::check_path(path); !ok) return Err(ok.error());
      return ArgValue(std::move(path));
    }
    case ArgKind::kBoolean:
      if (!value->is_boolean()) return Err(json::invalid_type(*value, wanted(spec.kind)));
      return ArgValue(value->get<bool>());
    case ArgKind::kTextList: {
      if (!value->is_array()) return Err(json::invalid_type(*value, wanted(spec.kind)));
      std::vector<std::string> items;
      for (const Json& element : *value) {
        // One bad element rejects the whole list; for ["a", 1], the 1 fails.
        if (!element.is_string()) return Err(json::invalid_type(element, "a string"));
        items.push_back(element.get<std::string>());
      }
      return ArgValue(std::move(items));
    }
    case ArgKind::kRecordList: {
      if (!value->is_array()) return Err(json::invalid_type(*value, wanted(spec.kind)));
      Result<std::any> records = spec.read_records(*value);
      if (!records) return Err(records.error());
      return ArgValue(std::move(*records));
    }
    default:
      return Err("unsupported argument kind");
  }
}

}  // namespace

std::optional<Answer> dispatch_command(const CommandTable& table, std::string_view name, Payload payload,
                                       AppHandle& app) {
  const CommandRow* row = table.find(name);
  if (!row) return std::nullopt;

  std::vector<ArgValue> values;
  values.reserve(row->args.size());
  for (std::size_t i = 0; i < row->args.size(); ++i) {
    const ArgSpec& spec = row->args[i];
    // A key that no later argument reads again may give its value away.
    bool last_read = std::none_of(row->args.begin() + static_cast<std::ptrdiff_t>(i) + 1, row->args.end(),
                                  [&](const ArgSpec& later) { return later.key == spec.key; });
    // Example: for keys [projectPath, content, projectPath], the first projectPath read must not
    // take, while content and the second projectPath may.
    Result<ArgValue> value = read_argument(spec, row->name, payload, last_read, app);
    if (!value) {
      return rejected("invalid args `" + spec.key + "` for command `" + row->name + "`: " + value.error());
    }
    values.push_back(std::move(*value));
  }

  // values is moved into CallArgs, so handlers read arguments by their position in the row's spec
  // list.
  return answer_of([&] { return row->handler(CallArgs(std::move(values))); });
}

Answer not_found(std::string_view name) { return rejected("Command " + std::string(name) + " not found"); }

// The text is encoded as a JSON string, so a rejected answer carries a quoted string.
Answer rejected(std::string text) { return Answer{false, json::compact(Json(std::move(text)))}; }

Answer answer_of(const std::function<Result<Json>()>& run) {
  try {
    Result<Json> result = run();
    if (!result) return rejected(std::move(result.error()));
    return Answer{true, json::compact(*result)};
  } catch (const std::exception& e) {
    // Exception messages may not be valid UTF-8, so they are converted lossily before becoming
    // JSON.
    return rejected(text::lossy_utf8(e.what()));
  }
}

}  // namespace brevora::shell
