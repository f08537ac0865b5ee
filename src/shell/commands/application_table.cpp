/*
 * Builds the single command table from each subsystem's rows, once, on the first call.
 */
#include "shell/commands/registry.h"

namespace brevora::shell {

const CommandTable& command_table() {
  // Concurrent first calls wait for this one initialization.
  static const CommandTable table = [] {
    CommandTable t;
    register_changes_commands(t);
    register_workspace_commands(t);
    register_search_commands(t);
    register_agents_commands(t);
    register_backup_commands(t);
    register_shell_commands(t);
    return t;
  }();
  return table;
}

}  // namespace brevora::shell
