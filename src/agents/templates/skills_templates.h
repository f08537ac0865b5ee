#pragma once

#include <string_view>

// The body texts of the workflow skills; constant data, any thread may call this.

namespace brevora::agents::templates::skills_templates {

// The Markdown body of a workflow skill, addressed to the AI assistant; ""
// for a name outside the eleven skills.
std::string_view get_skill_body(std::string_view skill);

}  // namespace brevora::agents::templates::skills_templates
