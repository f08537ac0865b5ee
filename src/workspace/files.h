#pragma once

#include <string>
#include <vector>

#include "changes/delta_parser.h"
#include "changes/trace_parser.h"
#include "util/json.h"
#include "util/project.h"
#include "util/result.h"

// A project's files, deltas and traces for the editor views; on the command thread (write_file under the lock), not thread-safe.

namespace brevora::workspace {

// One delta spec of a change: <changePath>/specs/<capability>/spec.md.
struct DeltaSpecInfo {
  std::string capability;
  std::string path;
  std::string content;
  changes::DeltaPlan plan;  // empty when the text does not parse
};

// The whole file as UTF-8 text, unchanged (fs::read_text: a regular file of
// bounded size). Fails with the read's error text or "stream did not contain
// valid UTF-8".
[[nodiscard]] Result<std::string> read_file(const std::string& file_path);

// Replaces the whole file or leaves it as it was (fs::replace); creates no
// folder. A link stays and its target is written; below a project's
// openspec/ folder, only a target inside that project. `projects` are those
// of the file that the command holds (shell::projects_of_file, outermost
// first): the write goes through the innermost one's folder, bounded by
// each of them too. With none, the path alone places the file.
[[nodiscard]] Result<void> write_file(const std::vector<Project>& projects, const std::string& file_path,
                                      const std::string& content);

// The delta specs of a change folder, sorted by capability bytes. A missing
// specs folder gives an empty list; a spec.md that exists but cannot be read
// fails the whole call with the read's error text. Every read is of the
// folder the path named when the call began; the paths answered name it by
// that path.
[[nodiscard]] Result<std::vector<DeltaSpecInfo>> get_change_deltas(const std::string& change_path);

// The trace blocks of <specPath>/spec.md; an empty list when it is missing.
[[nodiscard]] Result<std::vector<changes::TraceInfo>> get_spec_traces(const std::string& spec_path);

Json to_json(const DeltaSpecInfo& delta);

}  // namespace brevora::workspace
