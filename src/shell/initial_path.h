#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"

// The project folder that the program was launched with.

namespace brevora::shell {

// The project folder named by a launch argument (raw bytes, any encoding):
// "." is the current folder, a relative path is joined to it unnormalised, an
// absolute one is kept. Nothing when there is no argument, the current
// folder is unknown, or the path is not a readable directory. Bytes that are
// not UTF-8 become U+FFFD in the answer.
std::optional<std::string> project_path_from_argument(std::optional<std::string_view> argument);

// Fills INITIAL_PROJECT_PATH from the launch's first argument. Only the first
// call (or the first get_initial_project_path) fills it; it never changes.
void init_initial_project_path(std::optional<std::string_view> first_argument);

// INITIAL_PROJECT_PATH, filled as without an argument if nothing filled it.
std::optional<std::string> get_initial_project_path();

// The path as a JSON string the first time it is asked for in this process,
// null then and every later time when there is none. Never fails.
Json get_initial_project_path_cmd();

}  // namespace brevora::shell
