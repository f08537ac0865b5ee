#include "agents/tool_management.h"

#include "agents/marker_block.h"
#include "agents/tool_files.h"
#include "agents/tool_table.h"
#include "util/fs.h"
#include "util/text.h"
#include "util/tree_removal.h"
#include "util/write_scope.h"

namespace brevora::agents {

namespace {

enum class Kind { kInstruction, kFolder, kFile };

struct RemovalPath {
  std::string relative;
  Kind kind;
};

std::vector<RemovalPath> removal_paths(const ToolRow& layout) {
  std::vector<RemovalPath> out;
  if (!layout.instruction_file.empty()) out.push_back({std::string(layout.instruction_file), Kind::kInstruction});
  if (layout.folder_owned) {
    out.push_back({std::string(layout.command_folder), Kind::kFolder});
  } else {
    for (std::string& file : command_file_paths(layout)) out.push_back({std::move(file), Kind::kFile});
  }
  return out;
}

bool eligible(const std::string& folder_name) {
  std::string name = text::lossy_utf8(folder_name);
  return name.starts_with(".") || name == "prompts" || name == "workflows" || name == "commands" ||
         name == "openspec";
}

// True when a folder between the project and `relative` is a symbolic link.
bool passes_through_link(const Project& project, const std::string& relative) {
  for (std::string up = fs::parent(relative); !up.empty(); up = fs::parent(up)) {
    if (fs::is_symlink(project.at(up))) return true;
  }
  return false;
}

// Removing a tool is done as far as it can be and reports nothing: every
// removal below leaves what it cannot take as it was (a file replaced
// atomically or not at all), and a later removal tries again.

// Removes an instruction file whose only text is OpenSpec's; takes the marked
// block out of one that also holds the user's text.
void remove_instruction_file(const fs::WriteScope& scope, const std::string& path) {
  Result<std::string> content = fs::read_text(path);
  if (!content) return;
  std::optional<std::string> rest = remove_marked_block(*content);
  if (!rest) return;  // the user's own file
  if (text::trim(*rest).empty()) {
    (void)fs::remove_file(scope, path);
  } else {
    (void)fs::replace(scope, path, *rest);
  }
}

void remove_path(const fs::WriteScope& scope, const Project& project, const RemovalPath& removal) {
  std::string path = project.at(removal.relative);
  if (fs::is_symlink(path)) {
    (void)fs::remove_file(scope, path);
    return;
  }
  switch (removal.kind) {
    case Kind::kFolder:
      if (fs::is_dir(path)) {
        (void)fs::remove_dir_all(scope, path);
      } else if (fs::is_file(path)) {
        (void)fs::remove_file(scope, path);
      }
      return;
    case Kind::kInstruction:
      if (fs::is_file(path)) remove_instruction_file(scope, path);
      return;
    case Kind::kFile:
      if (fs::is_file(path)) (void)fs::remove_file(scope, path);
      return;
  }
}

}  // namespace

Result<void> add_agents(const Project& project, const std::vector<std::string>& agents) {
  if (!fs::exists(project.openspec())) return Err("OpenSpec directory does not exist. Initialize first.");
  for (const std::string& agent : agents) {
    if (Result<void> written = generate_tool_files(project, agent); !written) return written;
  }
  return {};
}

void remove_agents(const Project& project, const std::vector<std::string>& agents) {
  const fs::WriteScope scope = project.scope();
  for (const std::string& agent : agents) {
    const ToolRow* layout = find_tool(agent);
    if (!layout || layout->in_home) continue;
    for (const RemovalPath& removal : removal_paths(*layout)) {
      if (passes_through_link(project, removal.relative)) continue;
      remove_path(scope, project, removal);
      cleanup_empty_dirs(project, removal.relative);
    }
  }
}

void cleanup_empty_dirs(const Project& project, const std::string& relative) {
  const fs::WriteScope scope = project.scope();
  for (std::string up = fs::parent(relative); !up.empty(); up = fs::parent(up)) {
    if (!eligible(fs::file_name(up))) return;
    std::string folder = project.at(up);
    if (fs::is_symlink(folder)) return;
    Result<fs::DirListing> entries = fs::list_dir(folder);
    if (!entries || !entries->empty()) return;
    if (!fs::remove_dir(scope, folder)) return;
  }
}

}  // namespace brevora::agents
