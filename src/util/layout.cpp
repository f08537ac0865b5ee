/*
 * Builds each path by joining one fixed name onto its parent folder's path, so every result below
 * openspec derives from openspec(project).
 */
#include "util/layout.h"

#include "util/fs.h"

namespace brevora::layout {

std::string openspec(const std::string& project) { return fs::join(project, "openspec"); }
std::string changes(const std::string& project) { return fs::join(openspec(project), "changes"); }
std::string change(const std::string& project, std::string_view change_id) {
  return fs::join(changes(project), std::string(change_id));
}
// The archive folder lies inside changes(project) itself, as one more entry beside the change
// folders.
std::string archive(const std::string& project) { return fs::join(changes(project), "archive"); }
std::string specs(const std::string& project) { return fs::join(openspec(project), "specs"); }
std::string config(const std::string& project) { return fs::join(openspec(project), "config.yaml"); }

}  // namespace brevora::layout
