#pragma once

#include "shell/command_table.h"

// The registration of every subsystem's commands into the command table.

namespace brevora::shell {

// Each subsystem adds its own rows to the table.
void register_changes_commands(CommandTable& table);
void register_workspace_commands(CommandTable& table);
void register_search_commands(CommandTable& table);
void register_agents_commands(CommandTable& table);
void register_backup_commands(CommandTable& table);
void register_shell_commands(CommandTable& table);

}  // namespace brevora::shell
