// brevora_command_table: prints the application's command table as JSON, each
// command's payload keys in reading order with whether the call needs them,
// so that the views' tests check what they send against the real table.
#include <cstdio>

#include "shell/command_table.h"
#include "util/json.h"

int main() {
  using brevora::shell::ArgKind;
  brevora::Json out = brevora::Json::object();
  for (const brevora::shell::CommandRow& row : brevora::shell::command_table().rows()) {
    brevora::Json args = brevora::Json::array();
    for (const brevora::shell::ArgSpec& arg : row.args) {
      if (arg.kind == ArgKind::kAppHandle) continue;
      bool optional = arg.kind == ArgKind::kOptionalText || arg.kind == ArgKind::kOptionalBoolean;
      args.push_back({{"key", arg.key}, {"required", !optional}});
    }
    out[row.name] = std::move(args);
  }
  std::puts(brevora::json::compact(out).c_str());
  return 0;
}
