#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

// The `brevora` terminal command's launcher in ~/.local/bin and its status; called on the command thread, not thread-safe.

namespace brevora::backup {

// Where the terminal command lives: ~/.local/bin and ~/.local/bin/brevora.
struct InstallPaths {
  std::string bin_folder;
  std::string install_path;
};

struct CliStatus {
  bool is_installed = false;  // a regular file (links followed) at the install path
  std::string install_path;
  std::string target_path;    // the running executable
  bool path_contains_local_bin = false;
  bool is_dev = false;
  std::string platform = "linux";
};

struct CliCommandResult {
  CliStatus status;                         // taken after the operation
  std::optional<std::string> message_code;  // "already_installed", "not_installed" or null
};

Json to_json(const CliStatus& status);
Json to_json(const CliCommandResult& result);

// The install paths below the home folder, or "Unable to determine home directory.".
[[nodiscard]] Result<InstallPaths> unix_install_paths();

// The running executable's path as the system reports it.
[[nodiscard]] Result<std::string> current_executable_path();

// Whether an entry of `path_env` (a PATH value; null when PATH is unset) names
// `bin_folder`: compared with trailing "/" removed, also through the
// canonical form of both when the bin folder exists.
bool check_path_contains_local_bin(const std::string& bin_folder, const char* path_env);

// The launcher script that starts or hands a folder to the application at
// `app_path`; the path is escaped for a double-quoted shell word.
std::string launcher_script(std::string_view app_path);

// The command get_cli_status: the launcher's state now.
[[nodiscard]] Result<CliStatus> platform_status();

// Writes the launcher (mode 0755) unless something exists at the install
// path ("already_installed", nothing written). The script is written whole or
// not at all.
[[nodiscard]] Result<CliCommandResult> install_cli_command();

// Removes the launcher; "not_installed" when nothing is there.
[[nodiscard]] Result<CliCommandResult> uninstall_cli_command();

}  // namespace brevora::backup
