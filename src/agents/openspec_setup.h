#pragma once

#include <string>
#include <vector>

#include "util/project.h"
#include "util/result.h"
#include "util/write_scope.h"

// Setting a project up for OpenSpec and refreshing its skills; on the command thread holding the project's lock, not thread-safe.

namespace brevora::agents {

// Creates the OpenSpec layout (specs, changes/archive, config.yaml), writes
// each tool's instruction, command and skill files, then adds ".brevora/" to
// .gitignore. Fails with "OpenSpec directory already exists" when anything is
// at "openspec", else with the first failing step's error text: what was
// written stays, the .gitignore line is not added. An interrupted set-up
// leaves no "openspec/".
[[nodiscard]] Result<void> init_openspec(const Project& project, const std::vector<std::string>& tools);

// Moves a project of the older layout to the workflow skills: writes
// config.yaml when missing and each tool's skills, removes
// ".claude/commands/openspec" and "openspec/AGENTS.md", and refreshes the
// managed block of the root CLAUDE.md and AGENTS.md where it points to
// "openspec/AGENTS.md". Fails with the first write's error text; what was
// written before it stays. A failed removal fails nothing.
[[nodiscard]] Result<void> migrate_to_opsx(const Project& project, const std::vector<std::string>& tools);

// Moves the text of "openspec/project.md" into the project context (the file
// stays until its text is stored), rewrites each tool's skills and refreshes
// the managed block of the root CLAUDE.md and AGENTS.md. Fails only with the
// first skill write's error text; what was written before it stays.
[[nodiscard]] Result<void> refresh_openspec_skills(const Project& project, const std::vector<std::string>& tools);

// Replaces the first marked block of an existing UTF-8 file with the managed
// block; with `only_legacy`, only when the text mentions "openspec/AGENTS.md".
// Reports nothing; the file is replaced whole within `scope` or left as it was.
void refresh_managed_block(const fs::WriteScope& scope, const std::string& path, bool only_legacy);

}  // namespace brevora::agents
