#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

// Finding the installed `openspec` command-line tool and whether its version is recent enough.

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
// SHELL from the process and the usual places; tests point them elsewhere.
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
// first that exits with status 0. Never fails; a child that outlives its
// limit, or the probe's budget, counts as not working.
OpenSpecCliStatus probe_openspec_cli(const ProbeSettings& settings);

// Ends a running probe at once (its child and that child's group are
// killed) and makes every later one find nothing. For the program's exit,
// which waits for the command in hand. Safe from any thread.
void stop_cli_probes();

// probe_openspec_cli with the process's environment.
OpenSpecCliStatus detect_openspec_cli();

// The version a run printed: the last word of the trimmed output without its
// leading "v"s; nullopt when the output holds no word.
std::optional<std::string> version_from_output(std::string_view out);

// True when the first three dot-separated numbers of `version` (pieces that
// are not an optional "+" and digits within 32 bits are dropped; missing
// ones count as 0) reach those of `minimum`.
bool meets_minimum(std::string_view version, std::string_view minimum);

}  // namespace brevora::agents
