#pragma once

#include "shell/command_table.h"

namespace brevora::shell {

// Each subsystem registers its own rows, in the order of its handlers' Parts.
void register_changes_commands(CommandTable& table);
void register_shell_commands(CommandTable& table);
void register_agents_commands(CommandTable& table);

}  // namespace brevora::shell
