#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace brevora::bench {

// The built brevora binary serving on a free port ("--serve --port 0" plus
// `args`), stopped with SIGTERM on destruction.
class Served {
 public:
  explicit Served(std::vector<std::string> args = {});
  ~Served();
  bool started() const { return port_ > 0; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& key() const { return key_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string key_;
};

// Median of a list of samples (the list is sorted in place).
double median(std::vector<double>& samples);
// The p-th percentile (0..100), nearest rank.
double percentile(std::vector<double>& samples, double p);

}  // namespace brevora::bench
