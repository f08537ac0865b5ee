/*
 * Maps each of the eleven skill names to its one-line description, and builds the heading-form
 * header from that description. Both functions read one constant table, and cline uses
 * get_skill_description for the text under its heading.
 */
#include "agents/templates/skills_frontmatter.h"

namespace brevora::agents::templates::skills_frontmatter {

// A linear scan with exact comparison, so a name missing from the table, or spelled with a
// different case, returns an empty view.
std::string_view get_skill_description(std::string_view skill) {
  struct Row {
    std::string_view skill;
    std::string_view description;
  };
  static constexpr Row kRows[] = {
      {"explore", "Enter explore mode - think through ideas and investigate problems"},
      {"new", "Start a new OpenSpec change with artifact workflow"},
      {"continue", "Continue working on an OpenSpec change"},
      {"apply", "Implement tasks from an OpenSpec change"},
      {"ff", "Fast-forward through artifact creation"},
      {"sync", "Sync delta specs to main specs"},
      {"onboard", "Guided onboarding for OpenSpec workflow"},
      {"archive", "Archive a completed change"},
      {"bulk-archive", "Archive multiple changes at once"},
      {"verify", "Verify implementation matches artifacts"},
      {"feedback", "Submit feedback about OpenSpec"},
  };
  for (const Row& row : kRows) {
    if (row.skill == skill) return row.description;
  }
  return {};
}

std::string cline(std::string_view skill) {
  std::string title(skill);
  // Only an ASCII lower-case first letter changes. "bulk-archive" becomes "Bulk-archive", giving
  // "# OPSX - Bulk-archive", an empty line and "Archive multiple changes at once". An empty name
  // yields "# OPSX - " followed by an empty description.
  if (!title.empty() && title[0] >= 'a' && title[0] <= 'z') title[0] = static_cast<char>(title[0] - 'a' + 'A');
  return "# OPSX - " + title + "\n\n" + std::string(get_skill_description(skill));
}

}  // namespace brevora::agents::templates::skills_frontmatter
