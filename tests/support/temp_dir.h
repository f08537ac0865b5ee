#pragma once

#include <string>

namespace brevora::testing {

// A fresh folder under the test run's temporary root, removed with its
// contents when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() joined with `relative`.
  std::string operator/(const std::string& relative) const;

  // Writes a file below the folder, creating its parent folders.
  void write(const std::string& relative, const std::string& content) const;
  // Reads a file below the folder ("" when missing).
  std::string read(const std::string& relative) const;
  // Creates a folder below the folder, with its parents.
  void mkdir(const std::string& relative) const;

 private:
  std::string path_;
};

// Runs a shell command line for test set-up (git init, chmod, ...); fails
// the test when it exits non-zero. Output is returned.
std::string sh(const std::string& command_line);

}  // namespace brevora::testing
