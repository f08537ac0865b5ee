#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"

// The project folder that the program was launched with. Safe for concurrent access.

namespace brevora::shell {

// The project folder named by a launch argument (raw bytes, any encoding):
// "." is the current folder, a relative path is joined to it unnormalised, an
// absolute one is kept. Nothing when there is no argument, the current
// folder is unknown, or the path is not a readable directory. Bytes that are
// not UTF-8 become U+FFFD in the answer.
std::optional<std::string> project_path_from_argument(std::optional<std::string_view> argument);

// Sets INITIAL_PROJECT_PATH from the launch's first argument, unless this or
// get_initial_project_path ran before; once set, it never changes.
void init_initial_project_path(std::optional<std::string_view> first_argument);

// INITIAL_PROJECT_PATH; when nothing set it yet, it is fixed as none.
std::optional<std::string> get_initial_project_path();

// The path as a JSON string the first time it is asked for in this process,
// null then and every later time when there is none. Never fails.
Json get_initial_project_path_cmd();

}  // namespace brevora::shell
