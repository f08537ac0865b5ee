/*
 * Snapshots a directory as a sorted map from path to content, so tests can compare it before and
 * after. Also runs git through a shell to give a test project a repository with one commit.
 */
#include "project_tree.h"

#include <sys/stat.h>

#include "support/temp_dir.h"
#include "util/fs.h"

namespace brevora::changes::testing {

namespace {

void walk(const std::string& root, const std::string& rel, std::map<std::string, std::string>& out) {
  auto entries = fs::list_dir(rel.empty() ? root : fs::join(root, rel));
  if (!entries) return;
  for (const auto& e : *entries) {
    std::string path = rel.empty() ? e.name : rel + "/" + e.name;
    // Compares the whole relative path, so only the top-level .git is skipped.
    if (path == ".git") continue;
    struct stat st;
    // lstat rather than stat, so a link is recorded and never followed.
    if (::lstat(e.path.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      out[path] = "<link>";
    } else if (S_ISDIR(st.st_mode)) {
      out[path] = "<dir>";
      walk(root, path, out);
    } else {
      out[path] = fs::read_bytes(e.path).value_or("<unreadable>");
    }
  }
}

}  // namespace

std::map<std::string, std::string> tree(const std::string& root) {
  std::map<std::string, std::string> out;
  walk(root, "", out);
  return out;
}

std::string git(const std::string& dir, const std::string& args) {
  // stderr is merged into the returned text.
  return brevora::testing::sh("cd '" + dir + "' && git " + args + " 2>&1");
}

void init_repo(const std::string& dir) {
  git(dir, "init -q -b main . && git add -A && git commit -q --allow-empty -m init");
}

}  // namespace brevora::changes::testing
