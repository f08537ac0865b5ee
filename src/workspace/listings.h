#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "changes/git.h"
#include "util/json.h"
#include "util/result.h"

// The lists of a project's specs, changes and archived changes; called on the command thread, not thread-safe.
//
// Each resolves the project path once, where it starts, and reads only the
// folder it named then; the paths it answers name that folder as the path
// given.

namespace brevora::workspace {

// One capability folder under openspec/specs.
struct SpecInfo {
  std::string id;
  std::string path;
  std::string name;
  std::optional<uint64_t> modified;  // mtime of <folder>/spec.md
};

// One change folder under openspec/changes.
struct ChangeInfo {
  std::string id;
  std::string path;
  std::string name;
  std::optional<uint64_t> modified;  // mtime of the change folder
  bool has_proposal = false;
  bool has_tasks = false;
  uint64_t tasks_total = 0;
  uint64_t tasks_done = 0;
};

// One folder under openspec/changes/archive; its id keeps the date prefix.
struct ArchivedInfo {
  std::string id;
  std::string path;
  std::string name;
  std::optional<uint64_t> archived_at;  // mtime of the archive folder
  bool has_tasks = false;
  uint64_t tasks_total = 0;
  uint64_t tasks_done = 0;
};

struct TaskCount {
  uint64_t total = 0;
  uint64_t done = 0;
};

// Task lines of a tasks.md: trimmed lines starting "- [ ]", "- [x]" or
// "- [X]" (the last two done). A missing or unreadable file counts (0, 0).
TaskCount count_tasks(const std::string& tasks_path);

// Modification time in whole seconds since the epoch (links followed);
// nothing when the path has no status or its time is before the epoch.
std::optional<uint64_t> get_modified_time(const std::string& path);

// The capability folders of <project>/openspec/specs, newest spec.md first,
// those without a time last. A missing folder gives an empty list; one that
// cannot be read fails with the OS error text.
[[nodiscard]] Result<std::vector<SpecInfo>> list_specs(const std::string& project_path);

// The change folders of <project>/openspec/changes except "archive", newest
// first. Each change without a starting-commit marker gets one holding the
// current commit (`git rev-parse HEAD`, at most once per call, within
// `git_time_limit`), written under the project's lock taken without waiting
// and only while its folder is still there; a marker that cannot be written,
// or whose lock another process holds, is silently left for the next
// listing. Fails like list_specs. Never called holding the project's lock.
[[nodiscard]] Result<std::vector<ChangeInfo>> list_changes(
    const std::string& project_path, std::chrono::milliseconds git_time_limit = changes::kGitTimeLimit);

// The folders of <project>/openspec/changes/archive, newest first, without
// what an interrupted deletion or move across file systems left
// (archive_name::is_hidden). Fails like list_specs.
[[nodiscard]] Result<std::vector<ArchivedInfo>> list_archived(const std::string& project_path);

// Compact-JSON forms, keys in field order, a missing time as null.
Json to_json(const SpecInfo& spec);
Json to_json(const ChangeInfo& change);
Json to_json(const ArchivedInfo& archived);

}  // namespace brevora::workspace
