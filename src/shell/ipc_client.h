#pragma once

#include <string>

namespace brevora::shell {

// Hands a folder to a running instance: connects to the Unix stream socket
// at `socket_path`, writes `path` and a line feed, and shuts the writing side
// down. True when all of it succeeded.
bool send_path_to_running_instance(const std::string& socket_path, const std::string& path);

}  // namespace brevora::shell
