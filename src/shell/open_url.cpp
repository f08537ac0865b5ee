/*
 * Runs an opener program with the URL appended and turns how it ended into a Result. command_text
 * names the opener in each failure text.
 */
#include "shell/open_url.h"

#include <chrono>

#include "util/process.h"

namespace brevora::shell {

namespace {

std::string command_text(const std::vector<std::string>& opener) {
  std::string out;
  // Parts are joined by single spaces, so {"gio", "open"} gives "gio open".
  for (const std::string& part : opener) out += (out.empty() ? "" : " ") + part;
  return out;
}

}  // namespace

const std::vector<std::string>& default_url_opener() {
  static const std::vector<std::string> opener = {"gio", "open"};
  return opener;
}

Result<void> open_url(const std::string& url, const std::vector<std::string>& opener) {
  // An empty URL passes this check and is handed to the opener as an empty argument.
  if (!url.empty() && url.front() == '-') return Err("Invalid URL: " + url);
  std::vector<std::string> argv = opener;
  argv.push_back(url);
  // A handler that hangs before it detaches must not hold the command thread.
  process::Options options;
  options.time_limit = std::chrono::seconds(60);
  Result<process::Output> out = process::run(argv, options);
  if (!out) return Err(out.error());
  if (out->success()) return {};
  // A timeout is reported before the signal and exit status are looked at.
  if (out->timed_out) return Err("Launcher \"" + command_text(opener) + "\" timed out");
  if (!out->exited) {
    return Err("Launcher \"" + command_text(opener) + "\" was ended by signal " + std::to_string(out->signal));
  }
  // For example, an exit status of 4 gives: Launcher "gio open" failed with exit status 4.
  return Err("Launcher \"" + command_text(opener) + "\" failed with exit status " + std::to_string(out->exit_code));
}

}  // namespace brevora::shell
