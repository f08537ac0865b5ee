#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/project.h"
#include "util/result.h"

// Adding and removing the AI tools' files; on the command thread holding the project's lock, not thread-safe.

namespace brevora::agents {

// Writes the instruction and command files of each tool, in order. Fails
// with "OpenSpec directory does not exist. Initialize first." when the
// project has no "openspec/" (nothing written), else with the first write's
// error text (earlier tools' files stay).
[[nodiscard]] Result<void> add_agents(const Project& project, const std::vector<std::string>& agents);

// Removes each tool's instruction and command files (ids compared exactly;
// home-folder tools are skipped) and the tool folders this leaves empty. A
// link is unlinked, never followed; only command folders holding nothing but
// OpenSpec's files go whole; an instruction file keeps the user's text.
// Never fails: what cannot be removed stays.
void remove_agents(const Project& project, const std::vector<std::string>& agents);

// Removes the folders above `relative` (a path inside the project),
// innermost first, while each is empty and its name starts with "." or is
// "prompts", "workflows", "commands" or "openspec". Never the project folder.
void cleanup_empty_dirs(const Project& project, const std::string& relative);

}  // namespace brevora::agents
