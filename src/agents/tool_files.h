#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

// The instruction and command files of one AI tool: where they live and how they are written.

namespace brevora::agents {

// Where a tool keeps its files, relative to the project (Codex: to home).
struct ToolLayout {
  std::string_view id;
  std::string_view instruction_file;  // "" when the tool has none
  std::string_view command_folder;
  bool in_home = false;       // the command folder is below the home folder
  bool folder_owned = false;  // the command folder holds only OpenSpec's files
};

// The layout of a tool id (compared exactly), or nullopt.
std::optional<ToolLayout> tool_layout(std::string_view id);

// The three command file paths of a tool, relative to its base folder, in
// the order proposal, apply, archive.
std::vector<std::string> command_file_paths(const ToolLayout& layout);

// Writes one tool's instruction file and its three command files. The id is
// lower-cased first; an unknown id, or Codex without a home folder, writes
// nothing and succeeds. An instruction file that exists keeps the user's
// text: a marked block is replaced by the template's block, a file without
// one gets the block in front, and anything else (a folder, a dangling
// link, text that is not UTF-8) is left alone. The first failure ends the
// operation with the OS error text; what was written stays.
[[nodiscard]] Result<void> generate_tool_files(const std::string& project, std::string_view tool);

}  // namespace brevora::agents
