#include "workspace/project_info.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "changes/recovery.h"
#include "util/archive_name.h"
#include "util/fs.h"
#include "util/layout.h"
#include "util/project.h"
#include "util/temp_files.h"
#include "util/text.h"
#include "util/write_scope.h"

namespace brevora::workspace {
namespace {

struct TitleRow {
  const char* folder;
  const char* old_title;
  const char* new_title;
};

constexpr const char* kYamlOld = "name: OpenSpec:";
constexpr const char* kYamlNew = "name: OpenSpec -";
constexpr const char* kMarkdownOld = "# OpenSpec:";
constexpr const char* kMarkdownNew = "# OpenSpec -";

// The command folders that older generators wrote, in visiting order.
constexpr TitleRow kTitleRows[] = {
    {".claude/commands/openspec", kYamlOld, kYamlNew}, {".codebuddy/workflows", kYamlOld, kYamlNew},
    {".clinerules/workflows", kMarkdownOld, kMarkdownNew}, {".crush/workflows", kYamlOld, kYamlNew},
    {".qoder/workflows", kYamlOld, kYamlNew},          {".roo/workflows", kMarkdownOld, kMarkdownNew},
};

struct CommandFile {
  std::string path;
  std::string text;
};

// The readable "*.md" entries of a command folder (not its sub-folders), in
// listing order; a missing folder has none.
std::vector<CommandFile> command_files(const std::string& project_path, const TitleRow& row) {
  std::vector<CommandFile> out;
  Result<fs::DirListing> entries = fs::list_dir(fs::join(project_path, row.folder));
  if (!entries) return out;
  for (fs::DirEntry& e : *entries) {
    if (fs::extension(e.name) != "md") continue;
    Result<std::string> content = fs::read_text(e.path);
    if (!content) continue;
    out.push_back({std::move(e.path), std::move(*content)});
  }
  return out;
}

// Whether the process may open the file for writing (without changing it).
bool may_write(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

uint64_t count_folders(const std::string& root, const char* skip_name) {
  Result<fs::DirListing> entries = fs::list_dir(root);
  if (!entries) return 0;
  uint64_t n = 0;
  for (const fs::DirEntry& e : *entries) {
    if (skip_name && e.name == skip_name) continue;
    if (archive_name::is_hidden(e.name)) continue;  // an archived change on its way out
    if (temp_files::is_temporary(e.name)) continue;  // a folder being built
    if (fs::is_dir(e.path)) ++n;
  }
  return n;
}

}  // namespace

std::string project_name(const std::string& path) {
  std::string_view last;
  std::string_view rest = path;
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (!part.empty() && part != ".") last = part;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (last.empty() || last == "..") return "Unknown";
  return text::lossy_utf8(last);
}

bool fix_command_titles(const Project& project) {
  bool hit = false;
  for (const TitleRow& row : kTitleRows) {
    for (const CommandFile& file : command_files(project.root(), row)) {
      if (file.text.find(row.old_title) != std::string::npos) {
        hit = true;
        break;
      }
    }
    if (hit) break;
  }
  if (!hit) return false;

  const fs::WriteScope scope = project.scope();
  bool updated = false;
  for (const TitleRow& row : kTitleRows) {
    for (const CommandFile& file : command_files(project.root(), row)) {
      std::string fixed = text::replace_all(file.text, row.old_title, row.new_title);
      if (fixed == file.text || !may_write(file.path)) continue;
      if (fs::replace(scope, file.path, fixed)) updated = true;
    }
  }
  return updated;
}

Result<ProjectInfo> get_project_info(const std::string& path) {
  if (!fs::exists(path)) return Err("Path does not exist: " + path);
  ProjectInfo info;
  info.path = path;
  // Counted, recovered and fixed in the one folder the path names now.
  Project project = Project::open(path);
  std::string openspec = project.openspec();
  info.has_openspec = fs::is_dir(openspec);
  info.name = project_name(path);
  if (!info.has_openspec) return info;

  // Opening a project puts right what an earlier command cut short, when no
  // other process is at work on it; otherwise a later command does. A
  // recovery that fails leaves its work to a later command too: the project
  // opens all the same.
  Result<void> lock = project.lock_now(LockWait::kNone);
  if (lock && project.locked()) (void)changes::finish_interrupted(project);

  info.specs_count = count_folders(project.specs(), nullptr);
  info.changes_count = count_folders(project.changes(), "archive");
  info.archived_count = count_folders(project.archive(), nullptr);
  // The titles are fixed by a later call while another process holds the lock.
  if (lock) info.frontmatter_updated = fix_command_titles(project);
  return info;
}

Json to_json(const ProjectInfo& info) {
  Json j = Json::object();
  j["path"] = info.path;
  j["name"] = info.name;
  j["has_openspec"] = info.has_openspec;
  j["specs_count"] = info.specs_count;
  j["changes_count"] = info.changes_count;
  j["archived_count"] = info.archived_count;
  j["frontmatter_updated"] = info.frontmatter_updated;
  return j;
}

}  // namespace brevora::workspace
