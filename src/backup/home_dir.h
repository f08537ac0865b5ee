#pragma once

#include <optional>
#include <string>

namespace brevora::backup {

// The user's home folder: $HOME when set and not empty, else the password
// database's entry for the real user; none when neither gives one.
std::optional<std::string> home_dir();

}  // namespace brevora::backup
