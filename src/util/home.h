#pragma once

#include <optional>
#include <string>

// The user's home folder.

namespace brevora::home {

// The home folder of the real user from the password database; none when
// the entry is missing or names no folder.
std::optional<std::string> password_home();

// The user's home folder: $HOME when set and not empty, else password_home().
std::optional<std::string> home_dir();

}  // namespace brevora::home
