#pragma once

#include <cstdint>
#include <string>

#include "util/json.h"
#include "util/project.h"
#include "util/result.h"

// Describing a project folder as it is opened; called on the command thread, not thread-safe.

namespace brevora::workspace {

struct ProjectInfo {
  std::string path;  // as given, not normalised
  std::string name;  // last component, or "Unknown"
  bool has_openspec = false;
  uint64_t specs_count = 0;
  uint64_t changes_count = 0;  // "archive" not counted
  uint64_t archived_count = 0;
  bool frontmatter_updated = false;
};

// Describes the folder at `path` (links followed) and, when it holds an
// openspec/ folder, takes the project's lock without waiting; with the lock
// held it first finishes what an earlier command cut short
// (changes::finish_interrupted, whose failure is passed over), and, unless
// another process holds the lock, it renames the old "OpenSpec:" titles of
// generated command files to "OpenSpec -". Fails with "Path does not exist:
// <path>", writing nothing. Never called holding the project's lock.
[[nodiscard]] Result<ProjectInfo> get_project_info(const std::string& path);

// The last component of a path ("." components and trailing separators
// ignored), with invalid UTF-8 replaced; "Unknown" when there is none or it
// is "..".
std::string project_name(const std::string& path);

// Rewrites the old titles in the six generated command folders of the
// folder `project` holds, when any file still holds one. Each file is replaced whole
// or left as it was; one the process may not write is left alone. True when
// at least one file was rewritten.
bool fix_command_titles(const Project& project);

Json to_json(const ProjectInfo& info);

}  // namespace brevora::workspace
