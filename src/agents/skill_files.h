#pragma once

#include <string>
#include <string_view>

#include "util/project.h"
#include "util/result.h"

// Writing one AI tool's workflow skill files; on the command thread holding the project's lock, not thread-safe.

namespace brevora::agents {

// Writes the eleven workflow skill files of one tool (id lower-cased first);
// a tool that takes no skills writes nothing. The first failure ends it with
// the OS error text; files written before it stay.
[[nodiscard]] Result<void> generate_skill_files(const Project& project, std::string_view tool);

}  // namespace brevora::agents
