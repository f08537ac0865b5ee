#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The few git queries a project's changes need, each with a time limit; they keep no state, so any thread may call them.

namespace brevora::changes {

// Every git run: in the project folder, with an empty standard input, output
// captured, no file-system monitor the project's git configuration may name,
// and git with everything it started killed past its time limit
// (kGitTimeLimit unless the caller gives another). A run that cannot start,
// fails or is killed yields nothing; git problems are never errors.
inline constexpr std::chrono::milliseconds kGitTimeLimit = std::chrono::seconds(60);

// The project's current commit, `git rev-parse HEAD` trimmed, or nothing
// (no repository, no commit yet, no git, empty output).
std::optional<std::string> current_commit(const std::string& project,
                                          std::chrono::milliseconds time_limit = kGitTimeLimit);

// The paths that `git <command> -z <args...>` lists, each exactly as git
// wrote it between NUL separators (no quoting, no trimming), invalid UTF-8
// replaced by U+FFFD, empty ones dropped.
std::vector<std::string> git_paths(const std::string& project, std::string_view command,
                                   const std::vector<std::string>& args);

}  // namespace brevora::changes
