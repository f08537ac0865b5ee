/*
 * Helpers for the backup tests that run shell commands and inspect folders. make_zip writes the
 * built-in script and the JSON entry list into the given temporary folder, pipes the list to
 * python3 on standard input with the output path quoted, then deletes both files. tree walks a
 * folder recursively and returns every path relative to it, sorted, with each folder marked by a
 * trailing slash.
 */
#include "backup/zip_support.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "util/fs.h"
#include "util/text.h"
#include "util/write_scope.h"

namespace brevora::testing {

// Each embedded quote closes the quoting, adds an escaped quote and reopens it, so it's becomes
// 'it'\''s'.
std::string quote(const std::string& word) { return "'" + text::replace_all(word, "'", "'\\''") + "'"; }

void make_zip(const TempDir& dir, const std::string& out, const Json& entries) {
  std::string script = dir / ".make_zip.py";
  std::string spec = dir / ".entries.json";
  ASSERT_TRUE(fs::write(script, kMakeZipScript).has_value());
  ASSERT_TRUE(fs::write(spec, entries.dump()).has_value());
  sh("python3 " + quote(script) + " " + quote(out) + " < " + quote(spec));
  ASSERT_TRUE(fs::remove_file(fs::WriteScope::anywhere(), spec).has_value());
  ASSERT_TRUE(fs::remove_file(fs::WriteScope::anywhere(), script).has_value());
}

namespace {

void walk(const std::string& root, const std::string& rel, std::vector<std::string>& out) {
  auto items = fs::list_dir(rel.empty() ? root : fs::join(root, rel));
  if (!items) return;
  for (const auto& item : *items) {
    std::string path = rel.empty() ? item.name : rel + "/" + item.name;
    // A symlink to a folder is listed as a plain entry and never followed, so link cycles cannot
    // recurse.
    if (fs::is_dir(item.path) && !fs::is_symlink(item.path)) {
      out.push_back(path + "/");
      walk(root, path, out);
    } else {
      out.push_back(path);
    }
  }
}

}  // namespace

std::vector<std::string> tree(const std::string& root) {
  std::vector<std::string> out;
  walk(root, "", out);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace brevora::testing
