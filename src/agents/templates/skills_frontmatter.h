#pragma once

#include <string>
#include <string_view>

// The names, descriptions and headings of the workflow skills; constant data, any thread may call these.

namespace brevora::agents::templates::skills_frontmatter {

// The eleven workflow skills, in the order their files are written.
inline constexpr std::string_view kSkills[] = {"explore", "new",     "continue",     "apply",  "ff",      "sync",
                                               "onboard", "archive", "bulk-archive", "verify", "feedback"};

// The skill's one-line description; "" for a name outside the eleven.
std::string_view get_skill_description(std::string_view skill);

// The heading form of Cline and RooCode: "# OPSX - <Skill>", an empty line
// and the description (the skill name with its first character upper-cased).
std::string cline(std::string_view skill);

}  // namespace brevora::agents::templates::skills_frontmatter
