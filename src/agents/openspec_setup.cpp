#include "agents/openspec_setup.h"

#include <cerrno>
#include <utility>

#include "agents/config_context.h"
#include "agents/marker_block.h"
#include "agents/skill_files.h"
#include "agents/templates/catalogue.h"
#include "agents/tool_files.h"
#include "util/data_folder.h"
#include "util/durable.h"
#include "util/fs.h"
#include "util/temp_files.h"
#include "util/text.h"
#include "util/tree_removal.h"
#include "util/write_scope.h"

namespace brevora::agents {

namespace {

constexpr const char* kRootInstructionFiles[] = {"CLAUDE.md", "AGENTS.md"};

void refresh_root_instruction_files(const Project& project, bool only_legacy) {
  const fs::WriteScope scope = project.scope();
  for (const char* name : kRootInstructionFiles) refresh_managed_block(scope, project.at(name), only_legacy);
}

// True when config.yaml holds a non-empty context. Read directly rather than
// through read_config_context, whose answer may be a description it failed
// to store.
bool has_own_context(const Project& project) {
  Result<std::string> yaml = fs::read_text(project.config());
  if (!yaml) return false;
  std::optional<ContextEntry> entry = find_context_entry(*yaml);
  return entry && !entry->text.empty();
}

Result<void> write_skills(const Project& project, const std::vector<std::string>& tools) {
  for (const std::string& tool : tools) {
    if (Result<void> written = generate_skill_files(project, tool); !written) return written;
  }
  return {};
}

// Moves the text of the older project description into the context; the
// file goes once its text stands in config.yaml, when the project already
// has a context of its own, or when it holds no text.
void adopt_project_description(const Project& project) {
  std::string legacy = project.at("openspec/project.md");
  if (!fs::exists(legacy)) return;
  Result<std::string> content = fs::read_text(legacy);
  if (!content) return;
  std::string trimmed(text::trim(*content));
  if (!trimmed.empty() && !has_own_context(project) && !write_config_context(project, trimmed)) return;
  // A file that cannot be removed is adopted again next time; its text is
  // stored already.
  (void)fs::remove_file(project.scope(), legacy);
}

// Builds the layout of openspec/ at `building`: specs/, changes/archive/
// and config.yaml, holding the folder's lock in `held` from its making on,
// and puts it on disk whole, so that the rename that places it never
// reaches the disk before it. Answers the first step's error; what was made
// before it stays.
Result<void> build_layout(const fs::WriteScope& scope, const std::string& building, temp_files::TempLock& held) {
  const std::string specs = fs::join(building, "specs");
  const std::string changes = fs::join(building, "changes");
  const std::string archive = fs::join(changes, "archive");
  if (Result<void> made = fs::create_dir_all(scope, specs); !made) return made;
  Result<temp_files::TempLock> holding = temp_files::lock_path(building);
  if (!holding) return Err(holding.error());
  held = std::move(*holding);
  if (Result<void> made = fs::create_dir_all(scope, archive); !made) return made;
  // The file itself is synced before it gets its name.
  if (Result<void> written = fs::replace(scope, fs::join(building, "config.yaml"), config_yaml_template()); !written) {
    return written;
  }
  return durable::sync_folders({specs, archive, changes, building});
}

// Places the layout built at `building` as `openspec` and puts the new name
// on disk. A sync that fails fails nothing: the layout is whole under either
// name, and a re-run removes one left under the temporary name.
Result<void> place_layout(const fs::WriteScope& scope, const Project& project, const std::string& building,
                          const std::string& openspec) {
  Result<void> placed = temp_files::rename_into_place(scope, building, openspec);
  if (placed) (void)durable::sync_folder(project.root());
  return placed;
}

}  // namespace

void refresh_managed_block(const fs::WriteScope& scope, const std::string& path, bool only_legacy) {
  if (!fs::is_file(path)) return;
  Result<std::string> content = fs::read_text(path);
  if (!content) return;
  if (only_legacy && content->find("openspec/AGENTS.md") == std::string::npos) return;
  std::optional<std::string> updated = replace_marked_block(*content, templates::managed_block());
  if (!updated || *updated == *content) return;
  // A failed replacement leaves the old file whole; the refresh reports
  // nothing and the next set-up tries again.
  (void)fs::replace(scope, path, *updated);
}

Result<void> init_openspec(const Project& project, const std::vector<std::string>& tools) {
  std::string openspec = project.openspec();
  if (fs::lexists(openspec)) return Err("OpenSpec directory already exists");
  const fs::WriteScope scope = project.scope();
  // The layout of a set-up killed before its end, which no one builds any more.
  temp_files::for_each_abandoned(project.root(), "openspec", [&](const std::string& path) {
    (void)(fs::is_symlink(path) || !fs::is_dir(path) ? fs::remove_file(scope, path) : fs::remove_dir_all(scope, path));
  });
  // The layout is built under a temporary name and appears in one rename
  // once the tool files and the .gitignore entry are written: a set-up cut
  // short at any point leaves no openspec/, so it can be run again.
  Result<std::string> name = temp_files::fresh_name("openspec");
  if (!name) return Err(name.error());
  const std::string building = project.at(*name);
  temp_files::TempLock held;
  if (Result<void> built = build_layout(scope, building, held); !built) {
    // A layout that lacks a part never appears: a re-run starts afresh.
    (void)fs::remove_dir_all(scope, building);
    return built;
  }
  // A later step that fails leaves what was made before it, the layout in
  // place included, as a set-up always has; a layout that cannot be placed
  // goes.
  struct OnFailure {
    const fs::WriteScope& scope;
    const Project& project;
    const std::string& building;
    const std::string& openspec;
    bool placed = false;
    ~OnFailure() {
      if (!placed && !place_layout(scope, project, building, openspec)) (void)fs::remove_dir_all(scope, building);
    }
  } on_failure{scope, project, building, openspec};
  for (const std::string& tool : tools) {
    if (Result<void> written = generate_tool_files(project, tool); !written) return written;
    if (Result<void> written = generate_skill_files(project, tool); !written) return written;
  }
  if (Result<void> ignored = data_folder::ensure_brevora_in_gitignore(project); !ignored) return ignored;
  Result<void> placed = place_layout(scope, project, building, openspec);
  on_failure.placed = true;
  if (!placed) (void)fs::remove_dir_all(scope, building);
  if (!placed && placed.error().already_exists()) return Err("OpenSpec directory already exists");
  return placed;
}

Result<void> migrate_to_opsx(const Project& project, const std::vector<std::string>& tools) {
  const fs::WriteScope scope = project.scope();
  std::string config = project.config();
  if (!fs::exists(config)) {
    if (Result<void> written = fs::replace(scope, config, config_yaml_template()); !written) return written;
  }
  if (Result<void> written = write_skills(project, tools); !written) return written;
  // The older files are cleared as far as they can be: what stays does no
  // harm beside the new skills, so a failed removal fails nothing.
  std::string legacy_commands = project.at(".claude/commands/openspec");
  if (fs::is_symlink(legacy_commands)) {
    (void)fs::remove_file(scope, legacy_commands);
  } else if (fs::is_dir(legacy_commands)) {
    (void)fs::remove_dir_all(scope, legacy_commands);
  }
  std::string legacy_agents = project.at("openspec/AGENTS.md");
  if (fs::lexists(legacy_agents) && !fs::is_dir(legacy_agents)) (void)fs::remove_file(scope, legacy_agents);
  refresh_root_instruction_files(project, true);
  return {};
}

Result<void> refresh_openspec_skills(const Project& project, const std::vector<std::string>& tools) {
  adopt_project_description(project);
  if (Result<void> written = write_skills(project, tools); !written) return written;
  refresh_root_instruction_files(project, false);
  return {};
}

}  // namespace brevora::agents
