#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brevora::testing {

// The real brevora binary started with "--serve --port 0" plus `args`; the
// address line it prints is read at start. Killed (SIGKILL) on destruction
// unless it has already been stopped.
class ServedBinary {
 public:
  explicit ServedBinary(std::vector<std::string> args = {},
                        std::map<std::string, std::string> env = {});
  ~ServedBinary();

  bool started() const { return port_ > 0; }
  int port() const { return port_; }
  const std::string& key() const { return key_; }
  const std::string& address_line() const { return line_; }
  pid_t pid() const { return pid_; }

  // Sends a signal and waits for the exit; answers the wait status.
  int stop(int signal);

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string key_;
  std::string line_;
};

}  // namespace brevora::testing
