#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agents/templates/catalogue.h"
#include "util/json.h"

// The fixed table of supported AI coding tools and which a project has set up; reads only, any thread may call them.

namespace brevora::agents {

// How a tool's command files open (their front matter) and are wrapped.
enum class CommandForm {
  kClaude,
  kCursor,
  kCline,
  kDescription,
  kDescriptionArguments,
  kHint,
  kHintArguments,
  kQuotedHint,
  kNamedQuoted,
  kAutoRun,
  kInvokable,
  kPrompt,
  kSpacedPrompt,
  kNone,
  kToml,
};

// The two wordings of the proposal command's argument hint.
enum class HintWording {
  kFeatureFirst,  // "feature description or request"
  kRequestFirst,  // "request or feature description"
};

// How a tool's skill files open.
enum class SkillHeader { kNamed, kCommand, kHeading, kAutoRun, kDescription };

// One supported AI coding tool: everything the table, the detection, the file
// writers and the removal know about it. Paths are relative to the project,
// or to the home folder when `in_home`.
struct ToolRow {
  std::string_view id;
  std::string_view name;
  std::string_view description;
  bool recommended = false;
  std::string_view instruction_file;  // "" when the tool has none
  templates::InstructionTemplate instruction = templates::InstructionTemplate::kShort;
  std::string_view command_folder;
  std::string_view prefix;  // before the command name in a command file's name
  std::string_view suffix;  // after it
  CommandForm form = CommandForm::kNone;
  HintWording wording = HintWording::kFeatureFirst;
  bool in_home = false;       // the files live in the user's home folder
  bool folder_owned = false;  // the command folder holds only OpenSpec's files
  std::string_view skills_folder;  // "" when the tool takes no skills
  SkillHeader skill_header = SkillHeader::kDescription;
};

// The 21 tools: the recommended group (7 rows), then the others (14 rows),
// each in table order.
std::span<const ToolRow> tools();

// The row of a tool id (compared exactly), or nullptr.
const ToolRow* find_tool(std::string_view id);

// `<command_folder>/<prefix><command><suffix>`.
std::string command_file_path(const ToolRow& row, std::string_view command);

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

// A tool id as the file writers take it: Unicode lower-cased.
std::string lower_tool_id(std::string_view id);

// True when the tool's instruction file or proposal command file exists
// (following links) in the project, or in the home folder for a home-folder
// tool. The id is compared exactly; an unknown id gives false.
bool is_agent_installed(const std::string& project, std::string_view id);

// The 21 tools, recommended first, with what is set up in the project (the
// folder its path named when the call began).
std::vector<AgentInfo> list_installed_agents(const std::string& project_path);

// True when the project has "openspec/" but Claude's skills folder holds no
// entry whose name starts with "openspec-". Reads only the folder the path
// named when the call began.
bool detect_legacy_openspec(const std::string& project_path);

}  // namespace brevora::agents
