#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

// The table of supported AI coding tools and which of them a project has set up.

namespace brevora::agents {

// One row of the table of supported AI coding tools.
struct ToolRow {
  std::string_view id;
  std::string_view name;
  std::string_view description;
};

// The recommended group (7 rows), then the other tools (14 rows), each in
// table order.
std::span<const ToolRow> recommended_tools();
std::span<const ToolRow> other_tools();

// One row of the table as the views see it.
struct AgentInfo {
  std::string id;
  std::string name;
  std::string description;
  bool installed = false;
  bool recommended = false;
  bool global = false;  // the tool's files live in the user's home folder
};

Json to_json(const AgentInfo& info);

// The user's home folder: HOME when it is set and absolute, else the
// password database's entry; nullopt when neither gives one.
std::optional<std::string> user_home();

// A tool id as the file writers take it: Unicode lower-cased.
std::string lower_tool_id(std::string_view id);

// True when one of the tool's markers exists (following links) in the
// project (Codex: in the home folder). The id is compared exactly; an
// unknown id gives false.
bool is_agent_installed(const std::string& project, std::string_view id);

// The 21 tools, recommended first, with what is set up in the project.
std::vector<AgentInfo> list_installed_agents(const std::string& project);

// True when the project has "openspec/" but Claude's skills folder holds no
// entry whose name starts with "openspec-".
bool detect_legacy_openspec(const std::string& project);

}  // namespace brevora::agents
