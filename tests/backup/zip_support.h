#pragma once

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "util/json.h"

namespace brevora::testing {

// Single-quotes a word for sh().
std::string quote(const std::string& word);

// The text of tests/backup/make_zip.py, built in.
extern const char* const kMakeZipScript;

// Builds an archive at `out` with tests/backup/make_zip.py from a JSON list
// of entries (see the script for the keys). The script and the list are
// written to `dir` for the run and removed after it: nothing of the checkout
// is read.
void make_zip(const TempDir& dir, const std::string& out, const Json& entries);

// Every path below `root`, relative, sorted; folders end with "/".
std::vector<std::string> tree(const std::string& root);

}  // namespace brevora::testing
