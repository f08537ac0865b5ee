/*
 * Builds argument specs and keeps command rows in a vector searched by exact name. add aborts on a
 * repeated name, so find meets at most one match.
 */
#include "shell/command_table.h"

#include <cstdlib>
#include <cstdio>

namespace brevora::shell {

// Every helper here leaves read_records empty; only record_list fills it.
ArgSpec text(std::string key) { return {std::move(key), ArgKind::kText, nullptr}; }
ArgSpec path(std::string key) { return {std::move(key), ArgKind::kPath, nullptr}; }
ArgSpec boolean(std::string key) { return {std::move(key), ArgKind::kBoolean, nullptr}; }
ArgSpec text_list(std::string key) { return {std::move(key), ArgKind::kTextList, nullptr}; }
ArgSpec optional_text(std::string key) { return {std::move(key), ArgKind::kOptionalText, nullptr}; }
ArgSpec optional_boolean(std::string key) { return {std::move(key), ArgKind::kOptionalBoolean, nullptr}; }
ArgSpec app_handle() { return {"", ArgKind::kAppHandle, nullptr}; }

void CommandTable::add(CommandRow row) {
  // The check is a linear scan, so adding n rows costs about n squared comparisons.
  if (find(row.name)) {
    std::fprintf(stderr, "command %s registered twice\n", row.name.c_str());
    std::abort();
  }
  rows_.push_back(std::move(row));
}

const CommandRow* CommandTable::find(std::string_view name) const {
  for (const CommandRow& row : rows_) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

}  // namespace brevora::shell
