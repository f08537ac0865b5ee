#pragma once

#include <any>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/app_handle.h"
#include "util/json.h"
#include "util/result.h"

// The table of commands the doors dispatch to. Built on one thread, then only read: safe for concurrent reads.

namespace brevora::shell {

// How an argument is read from the call's payload object.
enum class ArgKind {
  kText,             // a string; absent or null rejected
  kPath,             // a string naming a file or folder; also rejected when it holds a NUL
  kBoolean,          // true or false; absent or null rejected
  kTextList,         // an array of strings; absent or null rejected
  kOptionalText,     // a string; absent or null gives none
  kOptionalBoolean,  // true or false; absent or null gives none
  kRecordList,       // an array whose elements a record reader accepts
  kAppHandle,        // not read from the payload: the calling application
};

// Reads the JSON array of a kRecordList argument into a typed std::any
// (std::vector<Record>); fails with the reason of the first element that fails.
using RecordListReader = std::function<Result<std::any>(const Json& array)>;

struct ArgSpec {
  std::string key;  // the camelCase payload key ("" for kAppHandle)
  ArgKind kind;
  RecordListReader read_records;  // only for kRecordList
};

ArgSpec text(std::string key);
ArgSpec path(std::string key);
ArgSpec boolean(std::string key);
ArgSpec text_list(std::string key);
ArgSpec optional_text(std::string key);
ArgSpec optional_boolean(std::string key);
ArgSpec app_handle();

// A list of records read element by element with `read` (the record's
// reader for parsed values).
template <class T>
ArgSpec record_list(std::string key, Result<T> (*read)(const Json&)) {
  ArgSpec spec{std::move(key), ArgKind::kRecordList, nullptr};
  spec.read_records = [read](const Json& array) -> Result<std::any> {
    std::vector<T> items;
    items.reserve(array.size());
    for (const Json& element : array) {
      Result<T> item = read(element);
      if (!item) return Err(item.error());
      items.push_back(std::move(*item));
    }
    return std::any(std::move(items));
  };
  return spec;
}

using ArgValue = std::variant<std::string, bool, std::vector<std::string>, std::optional<std::string>,
                              std::optional<bool>, std::any, AppHandle*>;

// The values of one call, in the order of the row's ArgSpecs. An accessor
// throws when position `i` is missing or holds another kind.
class CallArgs {
 public:
  explicit CallArgs(std::vector<ArgValue> values) : values_(std::move(values)) {}

  const std::string& text(std::size_t i) const { return std::get<std::string>(values_.at(i)); }
  bool boolean(std::size_t i) const { return std::get<bool>(values_.at(i)); }
  const std::vector<std::string>& text_list(std::size_t i) const {
    return std::get<std::vector<std::string>>(values_.at(i));
  }
  const std::optional<std::string>& optional_text(std::size_t i) const {
    return std::get<std::optional<std::string>>(values_.at(i));
  }
  std::optional<bool> optional_boolean(std::size_t i) const { return std::get<std::optional<bool>>(values_.at(i)); }
  template <class T>
  const std::vector<T>& records(std::size_t i) const {
    return std::any_cast<const std::vector<T>&>(std::get<std::any>(values_.at(i)));
  }
  AppHandle& app(std::size_t i) const { return *std::get<AppHandle*>(values_.at(i)); }

 private:
  std::vector<ArgValue> values_;
};

// A handler answers a JSON value (null for nothing) or an error text, which
// rejects the call unchanged. It runs on the command thread.
using Handler = std::function<Result<Json>(const CallArgs& args)>;

struct CommandRow {
  std::string name;
  std::vector<ArgSpec> args;  // in reading order
  Handler handler;
};

class CommandTable {
 public:
  // Adds a row; adding a name twice aborts the program.
  void add(CommandRow row);
  // The row whose name equals `name` exactly, or nullptr.
  const CommandRow* find(std::string_view name) const;
  const std::vector<CommandRow>& rows() const { return rows_; }

 private:
  std::vector<CommandRow> rows_;
};

// The application's table: every subsystem's rows, built once on first use
// (safe from any thread).
const CommandTable& command_table();

}  // namespace brevora::shell
