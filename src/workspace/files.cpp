/*
 * Reads and writes a project's files and collects the delta specs and trace blocks the editor
 * views show. write_file builds a WriteScope from the target path, narrows it by every project the
 * command holds, and writes through the innermost project's folder. get_change_deltas opens the
 * change folder once and reads each specs/<capability>/spec.md below it.
 */
#include "workspace/files.h"

#include <algorithm>
#include <cerrno>

#include "util/fs.h"
#include "util/text.h"
#include "util/write_scope.h"

namespace brevora::workspace {

Result<std::string> read_file(const std::string& file_path) { return fs::read_text(file_path); }

Result<void> write_file(const std::vector<Project>& projects, const std::string& file_path,
                        const std::string& content) {
  // With no projects, of_file bounds the write by each folder the path continues with an
  // "openspec" component, or by nothing.
  if (projects.empty()) return fs::replace(fs::WriteScope::of_file(file_path), file_path, content);
  // The file's path continues the path of each of its projects; a relative
  // one lies below "." as it stands.
  const Project& innermost = projects.back();
  // When the path is not below the innermost project, the whole path is handed to at() unchanged.
  const std::string target = innermost.at(fs::part_below(innermost.path(), file_path).value_or(file_path));
  fs::WriteScope scope = fs::WriteScope::of_file(target);
  // Each narrow adds one project's bounds, so the write must stay inside all of them.
  for (const Project& project : projects) scope.narrow(project.scope());
  return innermost.shown(fs::replace(scope, target, content));
}

Result<std::vector<DeltaSpecInfo>> get_change_deltas(const std::string& change_path) {
  std::vector<DeltaSpecInfo> deltas;
  // The change folder is resolved once: every spec read is of the folder
  // listed, whatever the path leads to meanwhile.
  const Project change = Project::open(change_path);
  std::string specs = change.at("specs");
  if (!fs::exists(specs)) return deltas;
  Result<fs::DirListing> entries = fs::list_dir(specs);
  if (!entries) return Err(change.shown(std::move(entries.error())));
  for (const fs::DirEntry& e : *entries) {
    // Entries that are not folders, and folders without a spec.md, are skipped rather than failing
    // the call.
    if (!fs::is_dir(e.path)) continue;
    std::string spec = fs::join(e.path, "spec.md");
    if (!fs::exists(spec)) continue;
    Result<std::string> content = fs::read_text(spec);
    if (!content) return Err(change.shown(std::move(content.error())));
    // A text that does not parse still gives a delta, with an empty plan.
    auto plan = changes::parse_delta_spec(*content);
    // Answered paths start from change_path as given, not from the folder that was opened.
    const std::string named = fs::join(fs::join(fs::join(change_path, "specs"), e.name), "spec.md");
    deltas.push_back({text::lossy_utf8(e.name), text::lossy_utf8(named), std::move(*content),
                      plan ? std::move(*plan) : changes::DeltaPlan{}});
  }
  // Capabilities compare by bytes, so "Zeta" sorts before "alpha".
  std::stable_sort(deltas.begin(), deltas.end(),
                   [](const DeltaSpecInfo& a, const DeltaSpecInfo& b) { return a.capability < b.capability; });
  return deltas;
}

Result<std::vector<changes::TraceInfo>> get_spec_traces(const std::string& spec_path) {
  // One read: a file that is missing is an empty list.
  Result<std::string> content = fs::read_text(fs::join(spec_path, "spec.md"));
  // ENOTDIR covers a spec_path that is a file, so no spec.md can lie below it.
  if (!content && (content.error().os_error() == ENOENT || content.error().os_error() == ENOTDIR)) {
    return std::vector<changes::TraceInfo>{};
  }
  if (!content) return Err(content.error());
  return changes::parse_trace_blocks(*content);
}

Json to_json(const DeltaSpecInfo& delta) {
  Json j = Json::object();
  j["capability"] = delta.capability;
  j["path"] = delta.path;
  j["content"] = delta.content;
  j["plan"] = changes::to_json(delta.plan);
  return j;
}

}  // namespace brevora::workspace
