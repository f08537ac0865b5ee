#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "agents/tool_table.h"
#include "util/project.h"
#include "util/result.h"

// Writing one AI tool's instruction and command files; on the command thread holding the project's lock, not thread-safe.

namespace brevora::agents {

// The three command file paths of a tool, relative to its base folder, in
// the order proposal, apply, archive.
std::vector<std::string> command_file_paths(const ToolRow& row);

// Writes one tool's instruction file and its three command files (id
// lower-cased first); an unknown id, or a home-folder tool with no home,
// writes nothing. An existing instruction file keeps the user's text: its
// marked block is replaced, or the block is put in front; a folder, a
// dangling link or non-UTF-8 text is left alone. The first failure ends it
// with the OS error text; what was written stays.
[[nodiscard]] Result<void> generate_tool_files(const Project& project, std::string_view tool);

}  // namespace brevora::agents
