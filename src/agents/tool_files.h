#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "agents/tool_table.h"
#include "util/result.h"

// The instruction and command files of one AI tool: where they live and how they are written.

namespace brevora::agents {

// The three command file paths of a tool, relative to its base folder, in
// the order proposal, apply, archive.
std::vector<std::string> command_file_paths(const ToolRow& row);

// Writes one tool's instruction file and its three command files. The id is
// lower-cased first; an unknown id, or a tool that lives in the home folder
// when there is none, writes nothing and succeeds. An instruction file that
// exists keeps the user's text: a marked block is replaced by the template's block, a file without
// one gets the block in front, and anything else (a folder, a dangling
// link, text that is not UTF-8) is left alone. The first failure ends the
// operation with the OS error text; what was written stays.
[[nodiscard]] Result<void> generate_tool_files(const std::string& project, std::string_view tool);

}  // namespace brevora::agents
