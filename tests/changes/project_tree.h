#pragma once

#include <map>
#include <string>

namespace brevora::changes::testing {

// Every file (path -> content) and folder (path -> "<dir>") below `root`,
// without ".git"; links are recorded as "<link>".
std::map<std::string, std::string> tree(const std::string& root);

// Runs git in `dir` for test set-up; fails the test on a non-zero exit.
std::string git(const std::string& dir, const std::string& args);

// A repository at `dir` with one commit of whatever is there.
void init_repo(const std::string& dir);

}  // namespace brevora::changes::testing
