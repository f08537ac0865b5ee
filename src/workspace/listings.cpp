#include "workspace/listings.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "changes/git.h"
#include "util/archive_name.h"
#include "util/data_folder.h"
#include "util/fs.h"
#include "util/layout.h"
#include "util/log.h"
#include "util/project.h"
#include "util/temp_files.h"
#include "util/text.h"
#include "util/write_scope.h"

namespace brevora::workspace {
namespace {

constexpr const char* kLogTarget = "workspace::listings";

using Clock = std::chrono::steady_clock;

std::string elapsed_since(Clock::time_point start) {
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3fms", ms);
  return buf;
}

Json time_json(const std::optional<uint64_t>& t) { return t ? Json(*t) : Json(nullptr); }

// A sub-folder of a listing root: its name and path as text.
struct Folder {
  std::string name;
  std::string path;
  std::string raw_path;  // the bytes, for further file access
  std::optional<uint64_t> modified;  // of the folder itself
};

std::optional<uint64_t> seconds_of(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_mtim.tv_sec);
}

// The sub-folders of `root` in directory order, links followed, each with
// its time from the same status read and its path named below `shown_root`,
// the name answers give `root`. A root without a status gives no folders;
// one that cannot be opened fails. Nothing descends into a folder, so a link
// pointing back up is harmless.
Result<std::vector<Folder>> sub_folders(const std::string& root, const std::string& shown_root) {
  std::vector<Folder> out;
  if (!fs::exists(root)) return out;
  Result<fs::DirListing> entries = fs::list_dir(root);
  if (!entries) return Err(entries.error());
  out.reserve(entries->size());
  for (fs::DirEntry& e : *entries) {
    struct stat st;
    if (::stat(e.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (temp_files::is_temporary(e.name)) continue;  // a folder being built, or what a kill left of one
    out.push_back({text::lossy_utf8(e.name), text::lossy_utf8(fs::join(shown_root, e.name)), std::move(e.path),
                   seconds_of(st)});
  }
  return out;
}

TaskCount count_task_lines(std::string_view content) {
  TaskCount count;
  for (std::string_view line : text::lines(content)) {
    std::string_view t = text::trim(line);
    if (t.starts_with("- [ ]")) {
      ++count.total;
    } else if (t.starts_with("- [x]") || t.starts_with("- [X]")) {
      ++count.total;
      ++count.done;
    }
  }
  return count;
}

// A folder's tasks.md: whether an entry of that name exists, and its counts.
struct Tasks {
  bool exists = false;
  TaskCount count;
};

Tasks read_tasks(const std::string& folder) {
  std::string path = fs::join(folder, "tasks.md");
  Result<std::string> content = fs::read_text(path);
  if (!content) return {fs::exists(path), {}};
  return {true, count_task_lines(*content)};
}

// Newest first, records without a time last; ties keep directory order.
template <class T, class Key>
void sort_newest_first(std::vector<T>& list, Key key) {
  std::stable_sort(list.begin(), list.end(), [&](const T& a, const T& b) {
    const std::optional<uint64_t>& ta = key(a);
    const std::optional<uint64_t>& tb = key(b);
    if (!ta || !tb) return ta.has_value() && !tb.has_value();
    return *ta > *tb;
  });
}

// The project's current commit, asked of git once and only when a change
// needs it.
class CurrentCommit {
 public:
  CurrentCommit(const std::string& project_path, std::chrono::milliseconds time_limit)
      : project_path_(project_path), time_limit_(time_limit) {}

  const std::optional<std::string>& get() {
    if (!asked_) {
      asked_ = true;
      commit_ = changes::current_commit(project_path_, time_limit_);
    }
    return commit_;
  }

 private:
  const std::string& project_path_;  // the listing's argument, which outlives this
  std::chrono::milliseconds time_limit_;
  bool asked_ = false;
  std::optional<std::string> commit_;
};

// A change listed without a starting-commit marker.
struct Unmarked {
  std::string id;
  std::string folder;
};

// Writes the starting-commit markers of the changes `unmarked`, under the
// project's lock taken without waiting: while another process holds it (it
// may be deleting one of them), a later listing writes them. Under the lock,
// a marker is written only for a change whose folder is still there and that
// has no marker yet. Every failure is silent: the next listing tries again.
void record_starting_commits(Project& project, const std::vector<Unmarked>& unmarked, CurrentCommit& head) {
  if (unmarked.empty()) return;
  if (!project.lock_now(LockWait::kNone)) return;
  const std::string& project_path = project.root();
  const fs::WriteScope scope = project.scope();
  for (const auto& [id, folder] : unmarked) {
    if (!fs::is_dir(folder)) continue;
    if (data_folder::get_change_starting_commit(project_path, id)) continue;
    const std::optional<std::string>& commit = head.get();
    if (!commit) return;
    std::string marker = data_folder::starting_commit_marker_path(project_path, id);
    if (!fs::create_dir_all(scope, fs::parent(marker))) return;
    (void)fs::replace(scope, marker, *commit);
  }
}

}  // namespace

TaskCount count_tasks(const std::string& tasks_path) {
  Result<std::string> content = fs::read_text(tasks_path);
  if (!content) return {};
  return count_task_lines(*content);
}

std::optional<uint64_t> get_modified_time(const std::string& path) {
  Result<int64_t> seconds = fs::modified_seconds(path);
  if (!seconds || *seconds < 0) return std::nullopt;
  return static_cast<uint64_t>(*seconds);
}

Result<std::vector<SpecInfo>> list_specs(const std::string& project_path) {
  Clock::time_point start = Clock::now();
  const Project project = Project::open(project_path);
  std::string root = project.specs();
  if (!fs::exists(root)) {
    log::info(kLogTarget, "[list_specs] path not exists, took " + elapsed_since(start));
    return std::vector<SpecInfo>{};
  }
  Result<std::vector<Folder>> folders = sub_folders(root, layout::specs(project.path()));
  if (!folders) return Err(project.shown(std::move(folders.error())));
  std::vector<SpecInfo> specs;
  specs.reserve(folders->size());
  for (const Folder& f : *folders) {
    specs.push_back({f.name, f.path, f.name, get_modified_time(fs::join(f.raw_path, "spec.md"))});
  }
  sort_newest_first(specs, [](const SpecInfo& s) -> const std::optional<uint64_t>& { return s.modified; });
  log::info(kLogTarget,
            "[list_specs] found " + std::to_string(specs.size()) + " specs, took " + elapsed_since(start));
  return specs;
}

Result<std::vector<ChangeInfo>> list_changes(const std::string& path, std::chrono::milliseconds git_time_limit) {
  Project project = Project::open(path);
  const std::string& project_path = project.root();
  Result<std::vector<Folder>> folders = sub_folders(project.changes(), layout::changes(project.path()));
  if (!folders) return Err(project.shown(std::move(folders.error())));
  std::vector<ChangeInfo> changes;
  changes.reserve(folders->size());
  std::vector<Unmarked> unmarked;
  for (const Folder& f : *folders) {
    if (f.name == "archive") continue;
    if (archive_name::is_hidden(f.name)) continue;  // a half of a move, or a change being deleted
    if (!data_folder::get_change_starting_commit(project_path, f.name)) unmarked.push_back({f.name, f.raw_path});
    Tasks tasks = read_tasks(f.raw_path);
    changes.push_back({f.name, f.path, f.name, f.modified, fs::exists(fs::join(f.raw_path, "proposal.md")),
                       tasks.exists, tasks.count.total, tasks.count.done});
  }
  CurrentCommit head(project_path, git_time_limit);
  record_starting_commits(project, unmarked, head);
  sort_newest_first(changes, [](const ChangeInfo& c) -> const std::optional<uint64_t>& { return c.modified; });
  return changes;
}

Result<std::vector<ArchivedInfo>> list_archived(const std::string& project_path) {
  const Project project = Project::open(project_path);
  Result<std::vector<Folder>> folders = sub_folders(project.archive(), layout::archive(project.path()));
  if (!folders) return Err(project.shown(std::move(folders.error())));
  std::vector<ArchivedInfo> archived;
  archived.reserve(folders->size());
  for (const Folder& f : *folders) {
    if (archive_name::is_hidden(f.name)) continue;  // an archived change on its way out
    Tasks tasks = read_tasks(f.raw_path);
    archived.push_back({f.name, f.path, f.name, f.modified, tasks.exists, tasks.count.total, tasks.count.done});
  }
  sort_newest_first(archived, [](const ArchivedInfo& a) -> const std::optional<uint64_t>& { return a.archived_at; });
  return archived;
}

Json to_json(const SpecInfo& spec) {
  Json j = Json::object();
  j["id"] = spec.id;
  j["path"] = spec.path;
  j["name"] = spec.name;
  j["modified"] = time_json(spec.modified);
  return j;
}

Json to_json(const ChangeInfo& change) {
  Json j = Json::object();
  j["id"] = change.id;
  j["path"] = change.path;
  j["name"] = change.name;
  j["modified"] = time_json(change.modified);
  j["has_proposal"] = change.has_proposal;
  j["has_tasks"] = change.has_tasks;
  j["tasks_total"] = change.tasks_total;
  j["tasks_done"] = change.tasks_done;
  return j;
}

Json to_json(const ArchivedInfo& archived) {
  Json j = Json::object();
  j["id"] = archived.id;
  j["path"] = archived.path;
  j["name"] = archived.name;
  j["archived_at"] = time_json(archived.archived_at);
  j["has_tasks"] = archived.has_tasks;
  j["tasks_total"] = archived.tasks_total;
  j["tasks_done"] = archived.tasks_done;
  return j;
}

}  // namespace brevora::workspace
