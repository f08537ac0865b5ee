#pragma once

#include <optional>
#include <string>

// The user's home folder; any thread may call these.

namespace brevora::home {

// The home folder of the real user from the password database; none when
// the entry is missing or names no folder.
std::optional<std::string> password_home();

// The user's home folder, for every part of the program: $HOME when set and
// absolute, else password_home() when absolute, else none.
std::optional<std::string> home_dir();

}  // namespace brevora::home
