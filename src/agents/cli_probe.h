#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

// Finding the `openspec` command-line tool and checking its version; holds only a stop flag, so any thread may call these.

namespace brevora::agents {

// What the probe found out about the `openspec` command-line tool.
struct OpenSpecCliStatus {
  bool installed = false;
  std::optional<std::string> version;
  bool meets_minimum = false;
  std::string minimum_version = "1.0.0";
};

Json to_json(const OpenSpecCliStatus& status);

// Where and how long the probe looks. from_environment() takes PATH, HOME and
// SHELL from the process; tests point them elsewhere.
struct ProbeSettings {
  std::optional<std::string> path;   // PATH for the children (nullopt: inherited)
  std::optional<std::string> home;   // HOME; unset or relative skips the home-based places
  std::optional<std::string> shell;  // SHELL, tried first among the login shells
  std::vector<std::string> system_paths{"/opt/homebrew/bin/openspec", "/usr/local/bin/openspec"};
  std::vector<std::string> login_shells{"/bin/zsh", "/bin/bash"};
  std::chrono::milliseconds candidate_limit{5000};  // one child, killed with its group at the limit
  std::chrono::milliseconds budget{15000};          // the whole probe

  static ProbeSettings from_environment();
};

// Runs "openspec --version" from each candidate place in turn and reports the
// first that exits with 0. Never fails: a child that runs past its limit or
// the budget counts as not working. Writes nothing.
OpenSpecCliStatus probe_openspec_cli(const ProbeSettings& settings);

// Ends a running probe at once (killing its child's process group) and makes
// every later probe find nothing. For the program's exit; any thread.
void stop_cli_probes();

// probe_openspec_cli with the process's environment.
OpenSpecCliStatus detect_openspec_cli();

// The last word of the trimmed output without its leading "v"s; nullopt when
// there is no word.
std::optional<std::string> version_from_output(std::string_view out);

// True when the first three dot-separated numbers of `version` (pieces that
// are not an optional "+" and digits within 32 bits are dropped; missing
// ones count as 0) reach those of `minimum`.
bool meets_minimum(std::string_view version, std::string_view minimum);

}  // namespace brevora::agents
