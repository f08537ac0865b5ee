/*
 * Writes one AI tool's workflow skill files. generate_skill_files finds the tool's row, and
 * returns success without writing for an unknown id or an empty skills folder. For each skill it
 * then builds the text with compose: the header form picked by the row's skill_header, an empty
 * line, the skill's body and one line feed.
 */
#include "agents/skill_files.h"

#include "agents/templates/skills_frontmatter.h"
#include "agents/templates/skills_templates.h"
#include "agents/tool_table.h"
#include "util/fs.h"
#include "util/text.h"
#include "util/write_scope.h"

namespace brevora::agents {

namespace {

namespace sk = templates::skills_frontmatter;

using Header = SkillHeader;

// An enum value outside the five cases gives an empty header.
std::string header(Header form, std::string_view skill) {
  std::string d(sk::get_skill_description(skill));
  std::string s(skill);
  switch (form) {
    case Header::kNamed: return "---\nname: opsx-" + s + "\ndescription: " + d + "\n---";
    case Header::kCommand:
      return "---\nname: /opsx-" + s + "\nid: opsx-" + s + "\ncategory: OpenSpec\ndescription: " + d + "\n---";
    case Header::kHeading: return sk::cline(skill);
    case Header::kAutoRun: return "---\ndescription: " + d + "\nauto_execution_mode: 3\n---";
    case Header::kDescription: return "---\ndescription: " + d + "\n---";
  }
  return {};
}

std::string compose(const ToolRow& tool, std::string_view skill) {
  std::string out(text::trim(header(tool.skill_header, skill)));
  out += "\n\n";
  out += text::trim(templates::skills_templates::get_skill_body(skill));
  out += "\n";
  return out;
}

}  // namespace

Result<void> generate_skill_files(const Project& project, std::string_view tool) {
  const ToolRow* found = find_tool(lower_tool_id(tool));
  if (!found || found->skills_folder.empty()) return {};
  const fs::WriteScope scope = project.scope();
  std::string skills = project.at(found->skills_folder);
  for (std::string_view skill : sk::kSkills) {
    std::string name = "openspec-" + std::string(skill);
    // Only the claude tool gets a folder per skill. Skill "sync" goes to
    // <skills>/openspec-sync/SKILL.md there, and to <skills>/openspec-sync.md for any other tool.
    std::string folder = found->id == "claude" ? fs::join(skills, name) : skills;
    std::string file = found->id == "claude" ? fs::join(folder, "SKILL.md") : fs::join(folder, name + ".md");
    // The first failed step returns its error, and files already written stay.
    if (Result<void> made = fs::create_dir_all(scope, folder); !made) return made;
    if (Result<void> written = fs::replace(scope, file, compose(*found, skill)); !written) return written;
  }
  return {};
}

}  // namespace brevora::agents
