/*
 * Makes a folder with a unique name under TMPDIR (or /tmp) for one test and removes it with its
 * contents on destruction. Helpers read and write files by paths relative to that folder, and sh
 * runs a shell command line and returns its output. Failures are reported through gtest assertions
 * rather than exceptions. When mkdtemp fails, path_ stays empty and the destructor removes
 * nothing.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>

#include "util/fs.h"

namespace brevora::testing {

TempDir::TempDir() {
  const char* root = std::getenv("TMPDIR");
  std::string pattern = std::string(root && *root ? root : "/tmp") + "/brevora-test-XXXXXX";
  char* made = ::mkdtemp(pattern.data());
  if (!made) {
    ADD_FAILURE() << "mkdtemp failed";
    return;
  }
  path_ = made;
}

TempDir::~TempDir() {
  if (!path_.empty()) {
    // Restore write bits a test may have removed before removing the tree.
    std::string cmd = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
    if (std::system(cmd.c_str()) != 0) {
    }
  }
}

std::string TempDir::operator/(const std::string& relative) const { return fs::join(path_, relative); }

void TempDir::write(const std::string& relative, const std::string& content) const {
  std::string full = *this / relative;
  std::string folder = fs::parent(full);
  // An ASSERT inside a void helper returns from the helper only; the calling test goes on running.
  ASSERT_TRUE(fs::create_dir_all(folder).has_value()) << folder;
  auto written = fs::write(full, content);
  ASSERT_TRUE(written.has_value()) << full << ": " << written.error();
}

std::string TempDir::read(const std::string& relative) const {
  auto bytes = fs::read_bytes(*this / relative);
  // A read error also gives "", just as a missing file does.
  return bytes ? *bytes : std::string();
}

void TempDir::mkdir(const std::string& relative) const {
  ASSERT_TRUE(fs::create_dir_all(*this / relative).has_value());
}

std::string sh(const std::string& command_line) {
  std::string out;
  FILE* p = ::popen(command_line.c_str(), "r");
  if (!p) {
    ADD_FAILURE() << "popen failed: " << command_line;
    return out;
  }
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose returns the wait status, so a non-zero exit or a death by signal fails the test. The
  // output is returned either way.
  int rc = ::pclose(p);
  EXPECT_EQ(rc, 0) << command_line << "\n" << out;
  return out;
}

}  // namespace brevora::testing
