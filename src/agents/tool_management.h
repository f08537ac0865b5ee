#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

// Adding and removing the AI tools' files in a project.

namespace brevora::agents {

// Writes the instruction and command files of each tool, in order. Fails
// with "OpenSpec directory does not exist. Initialize first." when the
// project has no "openspec/", else with the first write's error text.
[[nodiscard]] Result<void> add_agents(const std::string& project, const std::vector<std::string>& agents);

// Removes each tool's instruction file and command files (ids compared
// exactly; a tool that lives in the home folder is skipped) and the tool folders this leaves empty. A link
// at a removal path is unlinked, never followed, and nothing is removed
// through a linked folder; only the command folders that hold nothing but
// OpenSpec's files are removed whole. An instruction file that also holds
// the user's text keeps that text. Never fails.
void remove_agents(const std::string& project, const std::vector<std::string>& agents);

// Removes the empty tool folders above `relative` (a path inside the
// project), innermost first, while each is empty and its name starts with
// "." or is "prompts", "workflows", "commands" or "openspec". Never reaches
// the project folder itself.
void cleanup_empty_dirs(const std::string& project, const std::string& relative);

}  // namespace brevora::agents
