/*
 * Reports whether a launcher script for the running executable is installed in ~/.local/bin, and
 * installs or removes it. platform_status gathers the executable path from /proc/self/exe, the
 * install paths under the home folder, and whether PATH reaches that bin folder.
 * install_cli_command and uninstall_cli_command first check the install path, act, then answer a
 * fresh status with an optional message code, which to_json turns into objects. The script embeds
 * the executable path quoted for the shell, hands a target to a running instance when a user-owned
 * socket exists, and otherwise starts the app detached.
 */
#include "backup/cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "util/home.h"
#include "util/fs.h"
#include "util/text.h"
#include "util/write_scope.h"

namespace brevora::backup {

namespace {

// A value safe inside a double-quoted shell word.
std::string double_quoted_word(std::string_view value) {
  std::string out;
  for (char c : value) {
    // Inside double quotes bash still gives backslash, quote, dollar and backtick a meaning, so
    // each gets a backslash: a$b"c becomes a\$b\"c.
    if (c == '\\' || c == '"' || c == '$' || c == '`') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string normalise(std::string_view path) {
  std::string text = text::lossy_utf8(path);
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

Result<CliCommandResult> status_with(std::optional<std::string> code) {
  // The status is read after the command has acted, so it shows the result; a failure here is
  // returned as the command's error.
  Result<CliStatus> status = platform_status();
  if (!status) return Err(status.error());
  return CliCommandResult{*status, std::move(code)};
}

}  // namespace

Json to_json(const CliStatus& s) {
  Json out = Json::object();
  out["is_installed"] = s.is_installed;
  out["install_path"] = s.install_path;
  out["target_path"] = s.target_path;
  out["path_contains_local_bin"] = s.path_contains_local_bin;
  out["is_dev"] = s.is_dev;
  out["platform"] = s.platform;
  return out;
}

Json to_json(const CliCommandResult& r) {
  Json out = Json::object();
  out["status"] = to_json(r.status);
  // A result with no message code is written as JSON null.
  out["message_code"] = r.message_code ? Json(*r.message_code) : Json(nullptr);
  return out;
}

Result<InstallPaths> unix_install_paths() {
  std::optional<std::string> home = home::home_dir();
  if (!home) return Err("Unable to determine home directory.");
  std::string bin = fs::join(fs::join(*home, ".local"), "bin");
  return InstallPaths{bin, fs::join(bin, "brevora")};
}

Result<std::string> current_executable_path() {
  std::string buf(4096, '\0');
  while (true) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return Err(fs::last_os_error());
    // readlink truncates silently, so only a reply shorter than the buffer is complete; otherwise
    // the buffer doubles (4096, 8192, ...) and the call is repeated.
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

bool check_path_contains_local_bin(const std::string& bin_folder, const char* path_env) {
  std::string wanted = normalise(bin_folder);
  std::optional<std::string> canonical;
  // When the bin folder cannot be canonicalised (it may not exist yet), only literal matches of
  // PATH entries count.
  if (Result<std::string> c = fs::canonical(bin_folder)) canonical = normalise(*c);
  // An unset PATH reaches no folder.
  if (!path_env) return false;
  std::string_view rest = path_env;
  while (true) {
    std::size_t colon = rest.find(':');
    std::string entry(rest.substr(0, colon));
    std::string normal = normalise(entry);
    if (normal == wanted) return true;
    if (canonical) {
      if (normal == *canonical) return true;
      // Each entry is also canonicalised, so a link in PATH that leads to the bin folder counts.
      if (Result<std::string> c = fs::canonical(entry); c && normalise(*c) == *canonical) return true;
    }
    // The part after the last colon has been checked by now, so the walk can stop.
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

std::string launcher_script(std::string_view app_path) {
  std::string s;
  s += "#!/bin/bash\n";
  s += "APP_PATH=\"" + double_quoted_word(app_path) + "\"\n";
  s += "SOCKET_PATH=\"/tmp/brevora-ipc.sock\"\n";
  s += "\n";
  s += "# Resolve path argument to absolute path\n";
  s += "resolve_path() {\n";
  s += "    local path=\"$1\"\n";
  s += "    if [ -z \"$path\" ]; then\n";
  s += "        return\n";
  s += "    fi\n";
  s += "    if [ \"$path\" = \".\" ]; then\n";
  s += "        pwd\n";
  s += "    elif [ \"${path:0:1}\" = \"/\" ]; then\n";
  s += "        echo \"$path\"\n";
  s += "    else\n";
  s += "        echo \"$(pwd)/$path\"\n";
  s += "    fi\n";
  s += "}\n";
  s += "\n";
  s += "# Get the resolved path\n";
  s += "TARGET_PATH=$(resolve_path \"$1\")\n";
  s += "\n";
  s += "# Try to send via IPC socket first (if app is already running)\n";
  // The handoff is tried only with a target path and only when the socket belongs to the user; if
  // the handoff command fails, the script falls through to launching the app.
  s += "if [ -S \"$SOCKET_PATH\" ] && [ -O \"$SOCKET_PATH\" ] && [ -n \"$TARGET_PATH\" ]; then\n";
  s += "    BREVORA_HANDOFF=1 \"$APP_PATH\" \"$TARGET_PATH\" 2>/dev/null && exit 0\n";
  s += "fi\n";
  s += "\n";
  s += "# Fall back to opening the app\n";
  s += "if [ -x \"$APP_PATH\" ]; then\n";
  s += "    if [ -n \"$TARGET_PATH\" ]; then\n";
  // setsid and the redirections detach the app from the terminal the launcher ran in.
  s += "        setsid \"$APP_PATH\" \"$TARGET_PATH\" </dev/null >/dev/null 2>&1 &\n";
  s += "    else\n";
  s += "        setsid \"$APP_PATH\" </dev/null >/dev/null 2>&1 &\n";
  s += "    fi\n";
  s += "else\n";
  s += "    echo \"Brevora not found at $APP_PATH\" >&2\n";
  s += "    exit 1\n";
  s += "fi\n";
  return s;
}

Result<CliStatus> platform_status() {
  Result<std::string> exe = current_executable_path();
  if (!exe) return Err(exe.error());
  Result<InstallPaths> paths = unix_install_paths();
  if (!paths) return Err(paths.error());
  CliStatus status;
  status.is_installed = fs::is_file(paths->install_path);
  status.path_contains_local_bin = check_path_contains_local_bin(paths->bin_folder, std::getenv("PATH"));
  status.install_path = text::lossy_utf8(paths->install_path);
  status.target_path = text::lossy_utf8(*exe);
  status.is_dev = false;
  status.platform = "linux";
  return status;
}

Result<CliCommandResult> install_cli_command() {
  Result<std::string> exe = current_executable_path();
  if (!exe) return Err(exe.error());
  Result<InstallPaths> paths = unix_install_paths();
  if (!paths) return Err(paths.error());
  // Any file at the install path counts as installed; its contents are not compared with a new
  // script.
  if (fs::exists(paths->install_path)) return status_with("already_installed");
  if (exe->empty()) return Err("Unable to determine app bundle path.");
  if (!fs::exists(paths->bin_folder))
    if (Result<void> r = fs::create_dir_all(paths->bin_folder); !r) return Err(r.error());
  // A link at the install path (say, into a dotfiles folder) stays; its target is written.
  if (Result<void> r = fs::write_atomic(paths->install_path, launcher_script(*exe)); !r) return Err(r.error());
  struct stat st;
  if (::stat(paths->install_path.c_str(), &st) != 0) return Err(fs::last_os_error());
  // The mode is set explicitly so the script is executable whatever the umask.
  if (::chmod(paths->install_path.c_str(), 0755) != 0) return Err(fs::last_os_error());
  return status_with(std::nullopt);
}

Result<CliCommandResult> uninstall_cli_command() {
  Result<InstallPaths> paths = unix_install_paths();
  if (!paths) return Err(paths.error());
  // A missing launcher is answered with the current status and "not_installed" rather than an
  // error.
  if (!fs::exists(paths->install_path)) return status_with("not_installed");
  if (Result<void> r = fs::remove_file(fs::WriteScope::anywhere(), paths->install_path); !r) return Err(r.error());
  return status_with(std::nullopt);
}

}  // namespace brevora::backup
