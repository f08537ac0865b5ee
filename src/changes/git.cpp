/*
 * Runs git in a project folder and turns its output into a commit id or a list of paths. Both
 * public functions go through git_output. It puts the git executable and a configuration override
 * in front of the arguments, and returns standard output only when git started and succeeded.
 * Every git problem therefore ends as nothing or an empty list.
 */
#include "changes/git.h"

#include "util/process.h"
#include "util/text.h"

namespace brevora::changes {

namespace {

std::optional<std::string> git_output(const std::string& project, std::vector<std::string> argv,
                                      std::chrono::milliseconds time_limit) {
  // The project's own git configuration may name a file-system monitor, a
  // command git would start; a project folder is not trusted with that.
  argv.insert(argv.begin(), {"git", "-c", "core.fsmonitor=false"});
  process::Options options;
  options.cwd = project;
  options.time_limit = time_limit;
  auto run = process::run(argv, options);
  if (!run || !run->success()) return std::nullopt;
  return std::move(run->out);
}

}  // namespace

std::optional<std::string> current_commit(const std::string& project, std::chrono::milliseconds time_limit) {
  std::optional<std::string> out = git_output(project, {"rev-parse", "HEAD"}, time_limit);
  if (!out) return std::nullopt;
  std::string commit(text::trim(text::lossy_utf8(*out)));
  if (commit.empty()) return std::nullopt;
  return commit;
}

std::vector<std::string> git_paths(const std::string& project, std::string_view command,
                                   const std::vector<std::string>& args) {
  // -z comes right after the subcommand and before the caller's arguments, so git separates paths
  // with NUL instead of quoting them.
  std::vector<std::string> argv = {std::string(command), "-z"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> paths;
  std::optional<std::string> out = git_output(project, std::move(argv), kGitTimeLimit);
  if (!out) return paths;
  std::string_view rest = *out;
  // E.g. "a\0b c\0" yields "a" and "b c"; a last path with no closing NUL is still taken.
  while (!rest.empty()) {
    std::size_t end = rest.find('\0');
    std::string_view path = rest.substr(0, end);
    if (!path.empty()) paths.push_back(text::lossy_utf8(path));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return paths;
}

}  // namespace brevora::changes
